// The workspace: project and wing runtimes on the canvas, their hydration and
// activation. What it shows goes to the workspace state, whose signals the
// views follow.
import { dialog, fs } from '@bridge';
import { commands, type ProjectSummary, type Wing } from '../commands';
import { defaultLaunchers } from '../launchers/defaults';
import { setActiveIds } from '../state/active';
import { adoptOrphans } from '../state/adoption';
import type { ConfigStore } from '../state/config_store';
import {
  WingFeatherList,
  type FeatherCanvas,
  type FeatherOpeners,
  type LiveTerminal,
  type ProjectRuntime,
  type WingRuntime,
} from '../state/runtime';
import { WingSaver } from '../state/wing_saver';
import type { WorkspaceState } from '../state/workspace_state';
import { showFailure } from '../kit/toast';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';

export interface WorkspaceDeps {
  canvas: HTMLElement;
  store: ConfigStore;
  runtimes: Map<string, ProjectRuntime>;
  liveSessions: Map<string, LiveTerminal>;
  missingDirWarned: Set<string>;
  createCanvas(layer: HTMLDivElement): FeatherCanvas;
  openers: FeatherOpeners;
  shown: WorkspaceState;
  refreshTotals(): void;
  renderSidebar(): void;
}

export type Workspace = ReturnType<typeof createWorkspace>;

export function createWorkspace(deps: WorkspaceDeps) {
  const { store, runtimes, shown } = deps;
  const { activeWingOf, saveRuntime, updateEmptyState, renderWingBar } = shown;

  function getOrCreateRuntime(entry: ProjectSummary): ProjectRuntime {
    const existing = runtimes.get(entry.id);
    if (existing) return existing;
    const quarnLayer = el('div', 'wing-layer');
    quarnLayer.hidden = true;
    deps.canvas.append(quarnLayer);
    const runtime: ProjectRuntime = {
      id: entry.id,
      dir: entry.path,
      name: entry.name,
      layout: new WingSaver(entry.id),
      quarnLayer,
      wings: new Map(),
      activeWingId: '',
      launchers: [],
    };
    runtimes.set(entry.id, runtime);
    return runtime;
  }

  function ensureWing(runtime: ProjectRuntime, wing: { id: string; name: string }): WingRuntime {
    const existing = runtime.wings.get(wing.id);
    if (existing) return existing;
    const layer = el('div', 'wing-canvas');
    layer.hidden = true;
    runtime.quarnLayer.append(layer);
    const wr: WingRuntime = {
      wingId: wing.id,
      wingName: wing.name,
      layer,
      canvas: deps.createCanvas(layer),
      sessions: new WingFeatherList(),
      providers: new Map(),
      handles: new Map(),
      meta: new Map(),
      hydrated: false,
    };
    wr.canvas.onLayoutChange(() => {
      saveRuntime(runtime, wr.wingId);
      if (shown.isActive(runtime) && runtime.activeWingId === wr.wingId) updateEmptyState();
    });
    runtime.wings.set(wing.id, wr);
    return wr;
  }

  async function hydrate(runtime: ProjectRuntime): Promise<void> {
    const record = await runtime.layout.load();
    const launchers = record.launchers ?? [];
    if (launchers.length > 0) {
      runtime.launchers = [...launchers].sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0));
    } else {
      runtime.launchers = defaultLaunchers();
      void ignoreFailure(commands.configSaveLaunchers(runtime.id, runtime.launchers), 'storing the default launchers is not reported');
    }
    for (const wing of record.wings) ensureWing(runtime, wing);
    const shownId = record.wings.some((w) => w.id === record.activeWingId)
      ? record.activeWingId
      : (record.wings[0]?.id ?? '');
    runtime.activeWingId = shownId;
    runtime.layout.setActiveWing(shownId);
    await activateWing(runtime, shownId, record.wings.find((w) => w.id === shownId));
    await adoptOrphans(runtime, { runtimes, open: deps.openers.open, stored: record.wings });
  }

  async function activateWing(runtime: ProjectRuntime, wingId: string, record?: Wing): Promise<void> {
    const wing = runtime.wings.get(wingId);
    if (!wing) return;
    runtime.layout.setActiveWing(wingId);
    for (const w of runtime.wings.values()) w.layer.hidden = w !== wing;
    runtime.activeWingId = wingId;
    if (!wing.hydrated) {
      let wingRecord = record;
      if (!wingRecord) {
        const project = await showFailure(runtime.layout.load(), undefined);
        wingRecord = project?.wings.find((w) => w.id === wingId);
      }
      if (wingRecord) await deps.openers.hydrateWing(runtime, wing, wingRecord);
      else wing.hydrated = true;
    }
    // A quick switch during a slow hydration must never bind a hidden wing.
    if (!shown.isActive(runtime) || runtime.activeWingId !== wingId) return;
    for (const id of wing.providers.keys()) deps.liveSessions.get(id)?.redraw();
    shown.bindWing(runtime, wing);
    updateEmptyState();
    deps.refreshTotals();
    setActiveIds(runtime.id, wingId);
    void ignoreFailure(commands.configSetActiveWing(runtime.id, wingId), 'the active wing is a background write, not reported');
  }

  async function activateQuarn(entry: ProjectSummary): Promise<void> {
    const existed = runtimes.has(entry.id);
    const runtime = getOrCreateRuntime(entry);
    const previous = shown.activeRuntime();
    if (previous && previous !== runtime) {
      previous.quarnLayer.hidden = true;
      void previous.layout.flush();
    }
    shown.setActive(runtime);
    runtime.quarnLayer.hidden = false;
    if (existed) {
      await activateWing(runtime, runtime.activeWingId);
    } else {
      try {
        await hydrate(runtime);
      } catch (err) {
        // A project that could not be read is forgotten, so that showing it
        // again reads it again.
        // The project shown before stays shown.
        forgetRuntime(runtime);
        console.error('failed to open the project', err);
        void showFailure(dialog.message(String(err), { title: 'Could not open the project', kind: 'error' }));
        if (previous && previous !== runtime) {
          shown.setActive(previous);
          previous.quarnLayer.hidden = false;
          await activateWing(previous, previous.activeWingId);
        }
        updateEmptyState();
        return;
      }
    }
    deps.renderSidebar();
    updateEmptyState();
    deps.refreshTotals();
    void warnIfDirMissing(runtime);
  }

  function forgetRuntime(runtime: ProjectRuntime): void {
    runtime.quarnLayer.remove();
    runtimes.delete(runtime.id);
    if (shown.isActive(runtime)) shown.setActive(null);
  }

  async function switchQuarn(id: string): Promise<void> {
    if (shown.activeRuntime()?.id === id) return;
    const switched = await ignoreFailure(store.setActive(id).then(() => true), 'a failed store operation stops the flow and is not shown', false);
    if (!switched) return;
    const entry = store.list().find((p) => p.id === id);
    if (entry) await activateQuarn(entry);
    deps.renderSidebar();
  }

  async function warnIfDirMissing(runtime: ProjectRuntime): Promise<void> {
    if (deps.missingDirWarned.has(runtime.id)) return;
    const exists = await ignoreFailure(
      fs.stat(runtime.dir).then((info) => info.isDirectory),
      'a folder test that fails counts as missing, and the warning says so',
      false,
    );
    if (exists || deps.missingDirWarned.has(runtime.id)) return;
    deps.missingDirWarned.add(runtime.id);
    const text = [
      `The folder for "${runtime.name}" no longer exists:`,
      runtime.dir,
      'Terminals will open in your home directory until the project is re-added at its current location.',
    ].join('\n\n');
    await showFailure(dialog.message(text, { title: 'Project folder missing', kind: 'warning' }));
  }

  return {
    getOrCreateRuntime,
    ensureWing,
    hydrate,
    activateWing,
    saveRuntime,
    activeWingOf,
    activateQuarn,
    switchQuarn,
    updateEmptyState,
    warnIfDirMissing,
    renderWingBar,
    activeRuntime: shown.activeRuntime,
    forgetActive: () => shown.setActive(null),
  };
}
