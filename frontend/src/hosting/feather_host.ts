// Opens feathers into a wing: the window on the wing's canvas, the content its
// kind builds, its list entry, its saved record and its clean-up on close;
// and opens a wing's saved feathers, each by the kind its record names.
import { effect } from '@preact/signals-core';
import { commands, type FeatherState, type Wing } from '../commands';
import type { NodeIndicator } from '../state/canvas_types';
import { kindIcon, type FeatherContext, type FeatherKinds } from '../state/feather_kinds';
import type { FeatherOpeners, LaunchValues, ProjectRuntime, WingRuntime } from '../state/runtime';
import { createMoveFeather } from './move_feather';
import { showMoveMenu } from './move_menu';

export interface FeatherOwner {
  wing: WingRuntime;
}

export interface HostDeps {
  kinds: FeatherKinds;
  // The kind that opens a record of a kind no registration claims.
  unknownKind: string;
  saveRuntime(runtime: ProjectRuntime, wingId: string): void;
  refreshTotals(): void;
  isActive(runtime: ProjectRuntime): boolean;
  renderWingBar(runtime: ProjectRuntime): void;
  // Where a remote feather's node is shown: its name and current status.
  nodeView?(nodeId: string): { name: string; status: () => string | undefined };
}

export function createFeatherHost(deps: HostDeps): FeatherOpeners {
  const featherOwners = new Map<string, FeatherOwner>();
  const moveFeather = createMoveFeather({
    featherOwners,
    hydrateWing,
    saveRuntime: deps.saveRuntime,
    refreshTotals: deps.refreshTotals,
    isActive: deps.isActive,
    renderWingBar: deps.renderWingBar,
  });

  async function open(
    runtime: ProjectRuntime,
    wing: WingRuntime,
    launch: LaunchValues,
    saved?: FeatherState,
    label?: string,
  ): Promise<void> {
    const family = deps.kinds.opening(launch.kind) ?? deps.kinds.opening(deps.unknownKind);
    if (!family) throw new Error(`no feather kind opens "${launch.kind}"`);
    const id = saved?.id ?? (await commands.newUuidV7());
    const handle = wing.canvas.createFeather({
      title: family.firstTitle,
      rect: saved?.rect,
      minimized: saved?.minimized,
      maximized: saved?.maximized,
      restoreRect: saved?.restoreRect,
    });
    handle.root.dataset.featherId = id;
    wing.handles.set(id, handle);
    const owner: FeatherOwner = { wing };
    featherOwners.set(id, owner);
    handle.onMinimizeChange((minimized) => owner.wing.sessions.setMinimized(id, minimized));
    handle.onMoveRequest((anchor) =>
      showMoveMenu(anchor, runtime, owner.wing, (target) => void moveFeather(runtime, owner.wing.wingId, target, id)),
    );

    const nodeId = saved?.nodeId ?? launch.nodeId;
    if (family.showsNode) {
      const remote = nodeId !== undefined && nodeId !== null && nodeId !== 'local';
      if (remote && deps.nodeView) {
        const view = deps.nodeView(nodeId);
        const dispose = effect(() => handle.setNodeIndicator({ remote: { name: view.name, status: view.status() } }));
        handle.onClose(dispose);
      } else {
        const where: NodeIndicator = remote ? { remote: { name: nodeId } } : {};
        handle.setNodeIndicator(where);
      }
    }

    let name = saved?.name ?? label ?? family.firstName?.(launch, handle.id) ?? family.firstTitle;
    handle.setTitle(name);
    const kind = launch.kind;
    wing.sessions.add({
      key: id,
      title: name,
      icon: kindIcon(family, kind),
      focus: () => handle.restoreOrFocus(),
      close: () => handle.close(),
      busy: false,
      minimized: false,
    });
    if (handle.isMinimized()) wing.sessions.setMinimized(id, true);
    handle.onFocus(() => owner.wing.sessions.setActive(id));

    const saveOwner = () => deps.saveRuntime(runtime, owner.wing.wingId);
    const redraw = () => {
      if (deps.isActive(runtime)) deps.renderWingBar(runtime);
    };
    handle.onClose(() => {
      const w = owner.wing;
      // Another window of the same feather id keeps what is its own.
      if (w.handles.get(id) === handle) {
        w.providers.delete(id);
        w.handles.delete(id);
        w.meta.delete(id);
        w.sessions.remove(id);
      }
      if (featherOwners.get(id) === owner) featherOwners.delete(id);
      deps.saveRuntime(runtime, w.wingId);
      deps.refreshTotals();
      redraw();
    });

    const ctx: FeatherContext = {
      id,
      runtime,
      handle,
      launch,
      saved,
      name,
      owner: () => owner.wing,
      publish: (state) => {
        if (state.name !== undefined) {
          name = state.name;
          owner.wing.sessions.setTitle(id, name);
        }
        if (state.busy !== undefined) owner.wing.sessions.setBusy(id, state.busy);
        saveOwner();
        // The wing bar shows whether a wing is busy.
        if (state.busy !== undefined) redraw();
      },
      save: saveOwner,
    };
    const content = family.build(ctx);

    wing.providers.set(id, () => {
      const z = Number(handle.root.style.zIndex) || 0;
      const { minimized: _m, maximized: _x, restoreRect: _r, ...own } = content.record();
      const record: FeatherState = {
        ...own,
        id,
        kind,
        name,
        rect: handle.getRect(),
        z,
      };
      if (handle.isMinimized()) record.minimized = true;
      if (handle.isMaximized()) {
        record.maximized = true;
        const restore = handle.getRestoreRect();
        if (restore) record.restoreRect = restore;
      }
      return record;
    });
    const spawnedAt = Date.now();
    wing.meta.set(id, {
      spawnedAt: () => spawnedAt,
      name: () => name,
      pid: () => content.pid?.() ?? null,
      stats: () => content.stats?.() ?? null,
    });
    saveOwner();
    deps.refreshTotals();
    redraw();
  }

  async function hydrateWing(runtime: ProjectRuntime, wing: WingRuntime, record: Wing): Promise<void> {
    wing.hydrated = true;
    // A stable sort keeps the stored order among equal stacking numbers.
    const feathers = [...record.feathers].sort((a, b) => a.z - b.z);
    for (const saved of feathers) {
      const launch = {
        kind: saved.kind,
        sshUser: saved.sshUser,
        sshHost: saved.sshHost,
        command: saved.command,
        env: saved.env,
        cwd: saved.cwd,
        nodeId: saved.nodeId,
      };
      await open(runtime, wing, launch, saved);
    }
  }

  return { open, hydrateWing };
}

