// What the workspace shows, as signals the views follow: the wing bound to
// the rail and the status bar, the wing bar's tabs and the canvas's empty
// view; and the active project and the writing back of a wing's feathers.
import { signal } from '@preact/signals-core';
import type { FeatherState } from '../commands';
import type { ConfigStore } from './config_store';
import type { ProjectRuntime, WingRuntime } from './runtime';

export interface WingBarModel {
  id: string;
  name: string;
  featherCount: number;
  busy: boolean;
}

export interface WingBarView {
  models: WingBarModel[];
  activeWingId: string;
}

export interface BoundWing {
  runtime: ProjectRuntime;
  wing: WingRuntime;
}

export type EmptyView =
  | { view: 'hidden' }
  | { view: 'welcome' }
  | { view: 'wing'; projectName: string; projectIcon: string; color: string; wingName: string };

const FALLBACK_COLOR = '#58a6ff';

export type WorkspaceState = ReturnType<typeof createWorkspaceState>;

export function createWorkspaceState(store: ConfigStore) {
  let active: ProjectRuntime | null = null;
  // Each is set anew on every change, so a view renders every time it is told to.
  const bound = signal<BoundWing | null>(null);
  const wingBar = signal<WingBarView | null>(null);
  const empty = signal<EmptyView>({ view: 'hidden' });

  function activeWingOf(runtime: ProjectRuntime): WingRuntime | undefined {
    return runtime.wings.get(runtime.activeWingId);
  }

  function saveRuntime(runtime: ProjectRuntime, wingId: string = runtime.activeWingId): void {
    if (wingId === '') return;
    const wing = runtime.wings.get(wingId);
    if (!wing || !wing.hydrated) return;
    runtime.layout.setActiveWing(wingId);
    const list: FeatherState[] = [...wing.providers.values()].map((provide) => provide());
    runtime.layout.save(list);
  }

  function updateEmptyState(): void {
    const wing = active ? activeWingOf(active) : undefined;
    if (!active || !wing) {
      empty.value = { view: 'welcome' };
      return;
    }
    if (wing.providers.size > 0) {
      empty.value = { view: 'hidden' };
      return;
    }
    const entry = store.list().find((p) => p.id === active!.id);
    empty.value = {
      view: 'wing',
      projectName: entry?.name ?? active.name,
      projectIcon: entry?.icon ?? 'folder',
      color: entry?.color ?? FALLBACK_COLOR,
      wingName: wing.wingName,
    };
  }

  function renderWingBar(runtime: ProjectRuntime): void {
    const models = [...runtime.wings.values()].map((w) => ({
      id: w.wingId,
      name: w.wingName,
      featherCount: w.meta.size,
      busy: w.sessions.list().some((i) => i.busy),
    }));
    wingBar.value = { models, activeWingId: runtime.activeWingId };
  }

  return {
    bound,
    wingBar,
    empty,
    activeRuntime: () => active,
    setActive: (runtime: ProjectRuntime | null) => void (active = runtime),
    isActive: (runtime: ProjectRuntime) => active === runtime,
    activeWingOf,
    saveRuntime,
    updateEmptyState,
    renderWingBar,
    bindWing: (runtime: ProjectRuntime, wing: WingRuntime) => void (bound.value = { runtime, wing }),
  };
}
