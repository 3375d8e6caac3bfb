// Opens feathers into a wing: the window on the wing's canvas, the feather's
// content, its list entry, its saved record and its clean-up on close.
import { effect } from '@preact/signals-core';
import type { FeatherHandle, NodeIndicator } from '../state/canvas_types';
import { commands, type FeatherState } from '../commands';
import type { FeatherOpeners, LaunchValues, ProjectRuntime, WingRuntime } from '../state/runtime';
import { defaultTerminalName, featherIcon } from './kinds';
import { showMoveMenu } from './move_menu';

export interface FeatherOwner {
  wing: WingRuntime;
}

// What a feather's content gets from its host.
export interface FeatherContext {
  id: string;
  runtime: ProjectRuntime;
  handle: FeatherHandle;
  launch: LaunchValues;
  saved?: FeatherState;
  name: string;
  // The wing the feather lives in now (it changes on a move).
  owner(): WingRuntime;
  // The feather publishes a new name or busy state; the wing is saved. The
  // window title stays the content's own (a terminal adds its size to it).
  publish(state: { name?: string; busy?: boolean }): void;
  save(): void;
}

// The content of one feather: the kind-specific keys of its record and its
// statistics.
export interface FeatherContent {
  record(): Partial<FeatherState>;
  pid?(): number | null;
  stats?(): unknown;
}

export type ContentBuilder = (ctx: FeatherContext) => FeatherContent;

export interface ContentBuilders {
  terminal: ContentBuilder;
  files: ContentBuilder;
  browser: ContentBuilder;
}

export interface HostDeps {
  featherOwners: Map<string, FeatherOwner>;
  saveRuntime(runtime: ProjectRuntime, wingId: string): void;
  refreshTotals(): void;
  isActive(runtime: ProjectRuntime): boolean;
  renderWingBar(runtime: ProjectRuntime): void;
  moveFeather(runtime: ProjectRuntime, fromWingId: string, toWingId: string, featherId: string): Promise<void>;
  // Where a remote feather's node is shown: its name and current status.
  nodeView?(nodeId: string): { name: string; status: () => string | undefined };
  builders: ContentBuilders;
}

type Family = 'terminal' | 'files' | 'browser';
const FIRST_TITLE: Record<Family, string> = { terminal: 'zsh', files: 'Files', browser: 'Web' };

export function createFeatherHost(deps: HostDeps): FeatherOpeners {
  async function open(
    family: Family,
    runtime: ProjectRuntime,
    wing: WingRuntime,
    launch: LaunchValues,
    saved?: FeatherState,
    label?: string,
  ): Promise<void> {
    const id = saved?.id ?? (await commands.newUuidV7());
    const handle = wing.canvas.createFeather({
      title: FIRST_TITLE[family],
      rect: saved?.rect,
      minimized: saved?.minimized,
      maximized: saved?.maximized,
      restoreRect: saved?.restoreRect,
    });
    handle.root.dataset.featherId = id;
    wing.handles.set(id, handle);
    const owner: FeatherOwner = { wing };
    deps.featherOwners.set(id, owner);
    handle.onMinimizeChange((minimized) => owner.wing.sessions.setMinimized(id, minimized));
    handle.onMoveRequest((anchor) =>
      showMoveMenu(anchor, runtime, owner.wing, (target) => void deps.moveFeather(runtime, owner.wing.wingId, target, id)),
    );

    const nodeId = saved?.nodeId ?? launch.nodeId;
    if (family !== 'browser') {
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

    let name =
      saved?.name ??
      label ??
      (family === 'terminal' ? defaultTerminalName(launch, handle.id) : FIRST_TITLE[family]);
    handle.setTitle(name);
    const kind = family === 'files' ? 'files' : family === 'browser' ? 'browser' : launch.kind;
    wing.sessions.add({
      key: id,
      title: name,
      icon: featherIcon(kind),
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
      w.providers.delete(id);
      w.handles.delete(id);
      w.meta.delete(id);
      w.sessions.remove(id);
      deps.featherOwners.delete(id);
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
        if (family === 'terminal') redraw();
      },
      save: saveOwner,
    };
    const content = deps.builders[family](ctx);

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

  return {
    openTerminal: (runtime, wing, launch, saved, label) => open('terminal', runtime, wing, launch, saved, label),
    openFileBrowser: (runtime, wing, launch, saved, label) => open('files', runtime, wing, launch, saved, label),
    openBrowser: (runtime, wing, launch, saved, label) => open('browser', runtime, wing, launch, saved, label),
  };
}

