// Moves a feather to another wing of its project with its session alive: the
// window, its handle, its record provider and its list entry change wing.
import { showFailure, showToast } from '../kit/toast';
import type { ProjectRuntime, WingRuntime } from '../state/runtime';
import type { Wing } from '../commands';
import type { FeatherOwner } from './feather_host';

export interface MoveDeps {
  featherOwners: Map<string, FeatherOwner>;
  hydrateWing(runtime: ProjectRuntime, wing: WingRuntime, record: Wing): Promise<void>;
  saveRuntime(runtime: ProjectRuntime, wingId: string): void;
  refreshTotals(): void;
  isActive(runtime: ProjectRuntime): boolean;
  renderWingBar(runtime: ProjectRuntime): void;
}

export function createMoveFeather(deps: MoveDeps) {
  return async function moveFeather(runtime: ProjectRuntime, fromId: string, toId: string, featherId: string): Promise<void> {
    if (fromId === toId) return;
    const from = runtime.wings.get(fromId);
    const to = runtime.wings.get(toId);
    if (!from || !to) return;
    const handle = from.handles.get(featherId);
    const provider = from.providers.get(featherId);
    const meta = from.meta.get(featherId);
    if (!handle || !provider || !meta) return;
    if (!to.hydrated) {
      const project = await showFailure(runtime.layout.load(), null);
      if (!project) return;
      const record = project.wings.find((w) => w.id === toId);
      if (record) await deps.hydrateWing(runtime, to, record);
      else to.hydrated = true;
    }
    runtime.layout.setActiveWing(fromId);
    await runtime.layout.flush();
    // The hydration or the flush may have seen the feather closed meanwhile.
    if (from.handles.get(featherId) !== handle) return;

    const entry = from.sessions.get(featherId);
    const owner = deps.featherOwners.get(featherId);
    if (owner) owner.wing = to;
    handle.rebindCanvas(to.canvas);
    to.layer.append(handle.root);
    const record = from.canvas.release(handle);

    from.handles.delete(featherId);
    from.providers.delete(featherId);
    from.meta.delete(featherId);
    to.handles.set(featherId, handle);
    to.providers.set(featherId, provider);
    to.meta.set(featherId, meta);
    from.sessions.remove(featherId);
    to.sessions.add({
      key: featherId,
      title: entry?.title ?? meta.name(),
      icon: entry?.icon ?? '',
      focus: entry?.focus ?? (() => handle.restoreOrFocus()),
      close: entry?.close ?? (() => handle.close()),
      busy: false,
      minimized: false,
    });
    if (entry?.busy) to.sessions.setBusy(featherId, true);
    if (handle.isMinimized()) to.sessions.setMinimized(featherId, true);

    if (record) to.canvas.adopt(record);
    deps.saveRuntime(runtime, fromId);
    deps.saveRuntime(runtime, toId);
    deps.refreshTotals();
    if (deps.isActive(runtime)) deps.renderWingBar(runtime);
    showToast(`Moved to ${to.wingName}`);
  };
}
