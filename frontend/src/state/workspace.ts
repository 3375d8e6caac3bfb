// The workspace: project and wing runtimes, their hydration and activation, and
// the rules by which their feather lists are written back.
import { dialog, fs } from '@bridge';
import { commands, type FeatherState, type QuarnSummary, type Wing } from '../commands';
import { setActiveIds } from './active';
import { adoptOrphans } from './adoption';
import type { ConfigStore } from './config_store';
import { defaultLaunchers } from '../launchers/defaults';
import type { EmptyState } from './empty_state';
import {
  WingFeatherList,
  type FeatherCanvas,
  type FeatherOpeners,
  type LiveTerminal,
  type ProjectRuntime,
  type WingRuntime,
} from './runtime';
import { WingSaver } from './wing_saver';
import { el } from '../util/dom';

export interface WingBarModel {
  id: string;
  name: string;
  featherCount: number;
  busy: boolean;
}

// What the components around the workspace offer it; each is optional so the
// workspace runs before every component exists.
export interface WorkspaceHooks {
  bindWing?(runtime: ProjectRuntime, wing: WingRuntime): void;
  refreshTotals?(): void;
  renderSidebar?(): void;
  renderWingBar?(models: WingBarModel[], activeWingId: string): void;
}

export interface WorkspaceDeps {
  canvas: HTMLElement;
  store: ConfigStore;
  runtimes: Map<string, ProjectRuntime>;
  liveSessions: Map<string, LiveTerminal>;
  missingDirWarned: Set<string>;
  createCanvas(layer: HTMLDivElement): FeatherCanvas;
  openers: FeatherOpeners;
  emptyState(): EmptyState | undefined;
  hooks: WorkspaceHooks;
}

const FALLBACK_COLOR = '#58a6ff';

export type Workspace = ReturnType<typeof createWorkspace>;

export function createWorkspace(deps: WorkspaceDeps) {
  const { store, runtimes } = deps;
  let active: ProjectRuntime | null = null;

  function getOrCreateRuntime(entry: QuarnSummary): ProjectRuntime {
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
      if (active === runtime && runtime.activeWingId === wr.wingId) updateEmptyState();
    });
    runtime.wings.set(wing.id, wr);
    return wr;
  }

  function activeWingOf(runtime: ProjectRuntime): WingRuntime | undefined {
    return runtime.wings.get(runtime.activeWingId);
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
      const opener =
        saved.kind === 'files'
          ? deps.openers.openFileBrowser
          : saved.kind === 'browser'
            ? deps.openers.openBrowser
            : deps.openers.openTerminal;
      await opener(runtime, wing, launch, saved);
    }
  }

  async function hydrate(runtime: ProjectRuntime): Promise<void> {
    const record = await runtime.layout.load();
    const launchers = record.launchers ?? [];
    if (launchers.length > 0) {
      runtime.launchers = [...launchers].sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0));
    } else {
      runtime.launchers = defaultLaunchers();
      void commands.configSaveLaunchers(runtime.id, runtime.launchers).catch(() => {});
    }
    for (const wing of record.wings) ensureWing(runtime, wing);
    const shown = record.wings.some((w) => w.id === record.activeWingId)
      ? record.activeWingId
      : (record.wings[0]?.id ?? '');
    runtime.activeWingId = shown;
    runtime.layout.setActiveWing(shown);
    await activateWing(runtime, shown, record.wings.find((w) => w.id === shown));
    await adoptOrphans(runtime, { runtimes, openTerminal: deps.openers.openTerminal });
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
        const project = await runtime.layout.load().catch(() => undefined);
        wingRecord = project?.wings.find((w) => w.id === wingId);
      }
      if (wingRecord) await hydrateWing(runtime, wing, wingRecord);
      else wing.hydrated = true;
    }
    // A quick switch during a slow hydration must never bind a hidden wing.
    if (active !== runtime || runtime.activeWingId !== wingId) return;
    for (const id of wing.providers.keys()) deps.liveSessions.get(id)?.redraw();
    deps.hooks.bindWing?.(runtime, wing);
    updateEmptyState();
    deps.hooks.refreshTotals?.();
    setActiveIds(runtime.id, wingId);
    void commands.configSetActiveWing(runtime.id, wingId).catch(() => {});
  }

  function saveRuntime(runtime: ProjectRuntime, wingId: string = runtime.activeWingId): void {
    if (wingId === '') return;
    const wing = runtime.wings.get(wingId);
    if (!wing || !wing.hydrated) return;
    runtime.layout.setActiveWing(wingId);
    const list: FeatherState[] = [...wing.providers.values()].map((provide) => provide());
    runtime.layout.save(list);
  }

  async function activateQuarn(entry: QuarnSummary): Promise<void> {
    const existed = runtimes.has(entry.id);
    const runtime = getOrCreateRuntime(entry);
    const previous = active;
    if (active && active !== runtime) {
      active.quarnLayer.hidden = true;
      void active.layout.flush();
    }
    active = runtime;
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
        void dialog.message(String(err), { title: 'Could not open the project', kind: 'error' }).catch(() => {});
        if (previous && previous !== runtime) {
          active = previous;
          previous.quarnLayer.hidden = false;
          await activateWing(previous, previous.activeWingId);
        }
        updateEmptyState();
        return;
      }
    }
    deps.hooks.renderSidebar?.();
    updateEmptyState();
    deps.hooks.refreshTotals?.();
    void warnIfDirMissing(runtime);
  }

  function forgetRuntime(runtime: ProjectRuntime): void {
    runtime.quarnLayer.remove();
    runtimes.delete(runtime.id);
    if (active === runtime) active = null;
  }

  async function switchQuarn(id: string): Promise<void> {
    if (active?.id === id) return;
    try {
      await store.setActive(id);
    } catch (err) {
      console.error('failed to switch projects', err);
      return;
    }
    const entry = store.list().find((p) => p.id === id);
    if (entry) await activateQuarn(entry);
    deps.hooks.renderSidebar?.();
  }

  function updateEmptyState(): void {
    const empty = deps.emptyState();
    if (!empty) return;
    const wing = active ? activeWingOf(active) : undefined;
    if (!active || !wing) {
      empty.showWelcome();
      return;
    }
    if (wing.providers.size > 0) {
      empty.hide();
      return;
    }
    const entry = store.list().find((p) => p.id === active!.id);
    empty.showWing(entry?.name ?? active.name, entry?.icon ?? 'folder', entry?.color ?? FALLBACK_COLOR, wing.wingName);
  }

  async function warnIfDirMissing(runtime: ProjectRuntime): Promise<void> {
    if (deps.missingDirWarned.has(runtime.id)) return;
    const exists = await fs
      .stat(runtime.dir)
      .then((info) => info.isDirectory)
      .catch(() => false);
    if (exists || deps.missingDirWarned.has(runtime.id)) return;
    deps.missingDirWarned.add(runtime.id);
    const text = [
      `The folder for "${runtime.name}" no longer exists:`,
      runtime.dir,
      'Terminals will open in your home directory until the project is re-added at its current location.',
    ].join('\n\n');
    await dialog.message(text, { title: 'Project folder missing', kind: 'warning' }).catch(() => {});
  }

  function renderWingBar(runtime: ProjectRuntime): void {
    const models = [...runtime.wings.values()].map((w) => ({
      id: w.wingId,
      name: w.wingName,
      featherCount: w.meta.size,
      busy: w.sessions.list().some((i) => i.busy),
    }));
    deps.hooks.renderWingBar?.(models, runtime.activeWingId);
  }

  return {
    getOrCreateRuntime,
    ensureWing,
    hydrate,
    hydrateWing,
    activateWing,
    saveRuntime,
    activeWingOf,
    activateQuarn,
    switchQuarn,
    updateEmptyState,
    warnIfDirMissing,
    renderWingBar,
    activeRuntime: () => active,
    forgetActive: () => void (active = null),
  };
}
