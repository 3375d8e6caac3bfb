// The configuration commands over the fake's project files.
import type { ProjectSummary, Wing } from '../../src/commands/records';
import { storedFeather, type FakeProject, type FakeState } from './model';

type Args = Record<string, any>;
export type Handler = (state: FakeState, args: Args) => unknown;

const ID_RE = /^[A-Za-z0-9-]+$/;

export function newUuid(state: FakeState): string {
  state.uuidCounter += 1;
  const tail = state.uuidCounter.toString(16).padStart(12, '0');
  return `01900000-0000-7000-8000-${tail}`;
}

function summary(state: FakeState, p: FakeProject): ProjectSummary {
  if (p.loadError !== undefined) return { id: p.id, path: '', name: '', isActive: true, icon: '', color: p.color, lastOpenedAt: 0, loadError: p.loadError };
  return { id: p.id, path: p.dir, name: p.name, isActive: state.global.activeQuarnId === p.id, icon: p.icon, color: p.color, lastOpenedAt: p.lastOpenedAt };
}

function loaded(state: FakeState, id: string): FakeProject {
  const p = state.projects.get(id);
  if (!p) throw 'quarn not loaded';
  if (p.loadError !== undefined) throw p.loadError;
  return p;
}

function wingOf(p: FakeProject, wingId: string): Wing {
  const w = p.wings.find((x) => x.id === wingId);
  if (!w) throw 'wing not found';
  return w;
}

function permutation(ids: string[], existing: string[]): boolean {
  const unique = [...new Set(ids)];
  return unique.length === existing.length && unique.every((id) => existing.includes(id));
}

export const configCommands: Record<string, Handler> = {
  new_uuid_v7: (s) => newUuid(s),
  config_init: (s) => structuredClone(s.global),
  config_list_quarnes: (s) => s.global.quarnes.filter((id) => s.projects.has(id)).map((id) => summary(s, s.projects.get(id)!)),
  config_load_quarn: (s, a) => {
    if (typeof a.id !== 'string' || !ID_RE.test(a.id)) throw 'invalid quarn id';
    const p = s.projects.get(a.id);
    if (!p) return { wings: [{ id: 'main', name: 'main', feathers: [] }], activeWingId: 'main', launchers: [] };
    if (p.loadError !== undefined) throw p.loadError;
    return structuredClone({ wings: p.wings, activeWingId: p.activeWingId, launchers: p.launchers ?? [] });
  },
  config_add_quarn: (s, a) => {
    let p = [...s.projects.values()].find((x) => x.loadError === undefined && x.dir === a.path);
    if (!p) {
      const wingId = newUuid(s);
      p = { id: newUuid(s), name: a.name, dir: a.path, icon: 'folder', color: '#4DABF7', lastOpenedAt: 0, wings: [{ id: wingId, name: 'main', feathers: [] }], activeWingId: wingId, launchers: [] };
      s.projects.set(p.id, p);
    }
    p.lastOpenedAt = Date.now();
    if (!s.global.quarnes.includes(p.id)) s.global.quarnes.push(p.id);
    s.global.activeQuarnId = p.id;
    return summary(s, p);
  },
  config_set_active_quarn: (s, a) => {
    if (typeof a.id !== 'string' || !ID_RE.test(a.id)) throw 'invalid quarn id';
    const p = loaded(s, a.id);
    p.lastOpenedAt = Date.now();
    s.global.activeQuarnId = a.id;
    return null;
  },
  config_update_quarn: (s, a) => {
    const p = loaded(s, a.id);
    Object.assign(p, { name: a.name, icon: a.icon, color: a.color });
    if ('dir' in a) p.dir = a.dir;
    return summary(s, p);
  },
  config_remove_quarn: (s, a) => {
    s.projects.delete(a.id);
    s.global.quarnes = s.global.quarnes.filter((id) => id !== a.id);
    if (s.global.activeQuarnId === a.id) s.global.activeQuarnId = s.global.quarnes[0] ?? null;
    return null;
  },
  config_reorder_quarnes: (s, a) => {
    if (!permutation(a.ids, s.global.quarnes)) throw 'ids must be a permutation of existing quarnes';
    s.global.quarnes = [...new Set<string>(a.ids)];
    return null;
  },
  config_set_sidebar_collapsed: (s, a) => ((s.global.sidebarCollapsed = a.collapsed), null),
  config_set_rail_collapsed: (s, a) => ((s.global.railCollapsed = a.collapsed), null),
  config_save_wing: (s, a) => {
    const p = loaded(s, a.id);
    const w = p.wings.find((x) => x.id === a.wingId);
    if (w) w.feathers = (a.feathers as Record<string, unknown>[]).map(storedFeather);
    return null;
  },
  config_save_launchers: (s, a) => ((loaded(s, a.id).launchers = structuredClone(a.launchers)), null),
  config_set_active_wing: (s, a) => {
    const p = loaded(s, a.id);
    wingOf(p, a.wingId);
    p.activeWingId = a.wingId;
    return null;
  },
  config_create_wing: (s, a) => {
    const p = loaded(s, a.id);
    const wing = { id: newUuid(s), name: a.name, feathers: [] };
    p.wings.push(wing);
    p.activeWingId = wing.id;
    return structuredClone(wing);
  },
  config_rename_wing: (s, a) => ((wingOf(loaded(s, a.id), a.wingId).name = a.newName), null),
  config_delete_wing: (s, a) => {
    const p = loaded(s, a.id);
    wingOf(p, a.wingId);
    if (p.wings.length === 1) throw 'cannot delete the only wing';
    p.wings = p.wings.filter((w) => w.id !== a.wingId);
    if (p.activeWingId === a.wingId) p.activeWingId = p.wings[0].id;
    return null;
  },
  config_reorder_wings: (s, a) => {
    const p = loaded(s, a.id);
    if (!permutation(a.wingIds, p.wings.map((w) => w.id))) throw 'wing_ids must be a permutation of existing wings';
    const order = [...new Set<string>(a.wingIds)];
    p.wings.sort((x, y) => order.indexOf(x.id) - order.indexOf(y.id));
    return null;
  },
};
