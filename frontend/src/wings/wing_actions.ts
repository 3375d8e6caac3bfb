// Adding, renaming, closing and reordering a project's wings: the command
// first, the page's records only once it succeeded.
import { dialog } from '@bridge';
import { commands, type Wing } from '../commands';
import { showFailure } from '../kit/toast';
import type { ProjectRuntime, WingRuntime } from '../state/runtime';
import { ignoreFailure } from '../util/ignore_failure';
import type { WingBar } from './wing_bar';

export interface WingActionDeps {
  active(): ProjectRuntime | null;
  quickAddQuarn(): void;
  ensureWing(runtime: ProjectRuntime, wing: { id: string; name: string }): WingRuntime;
  activateWing(runtime: ProjectRuntime, wingId: string, record?: Wing): Promise<void>;
  renderWingBar(runtime: ProjectRuntime): void;
  refreshTotals(): void;
  refreshFeathersTable?(): void;
  bar(): WingBar;
}

export function createWingActions(deps: WingActionDeps) {
  async function handleAddWing(): Promise<void> {
    const runtime = deps.active();
    if (!runtime) return deps.quickAddQuarn();
    const wing = await commands.configCreateWing(runtime.id, 'untitled');
    deps.ensureWing(runtime, wing);
    await deps.activateWing(runtime, wing.id, wing);
    deps.bar().startRename(wing.id);
  }

  async function handleRenameWing(runtime: ProjectRuntime, wingId: string, name: string): Promise<void> {
    const wing = runtime.wings.get(wingId);
    if (!wing) return;
    await commands.configRenameWing(runtime.id, wingId, name);
    wing.wingName = name;
    deps.renderWingBar(runtime);
    deps.refreshFeathersTable?.();
  }

  async function handleCloseWing(runtime: ProjectRuntime, wingId: string): Promise<void> {
    const wing = runtime.wings.get(wingId);
    if (runtime.wings.size <= 1 || !wing) return;
    const n = wing.handles.size;
    if (n > 0) {
      const question = dialog.confirm(`${n} ${n === 1 ? 'feather is' : 'feathers are'} open in this wing.`, {
        title: `Close wing "${wing.wingName}"?`,
        kind: 'warning',
        okLabel: 'Close wing',
        cancelLabel: 'Cancel',
      });
      const ok = await showFailure(question, false);
      if (!ok) return;
      for (const handle of [...wing.handles.values()]) handle.close();
    }
    runtime.layout.discard(wingId);
    await commands.configDeleteWing(runtime.id, wingId);
    wing.layer.remove();
    runtime.wings.delete(wingId);
    deps.refreshTotals();
    if (runtime.activeWingId === wingId) {
      const first = runtime.wings.keys().next().value;
      if (first !== undefined) await deps.activateWing(runtime, first);
    } else {
      deps.renderWingBar(runtime);
    }
  }

  async function handleReorderWings(runtime: ProjectRuntime, ids: string[]): Promise<void> {
    await commands.configReorderWings(runtime.id, ids);
    const ordered = ids.map((id) => runtime.wings.get(id)).filter((w): w is WingRuntime => w !== undefined);
    runtime.wings.clear();
    for (const wing of ordered) {
      runtime.wings.set(wing.wingId, wing);
      runtime.quarnLayer.append(wing.layer);
    }
    deps.renderWingBar(runtime);
  }

  const quiet = (p: Promise<void>) =>
    void ignoreFailure(p, 'a failed wing command stops the action where it happens; no failure is reported');
  return {
    handleAddWing: () => quiet(handleAddWing()),
    handleRenameWing: (runtime: ProjectRuntime, id: string, name: string) => quiet(handleRenameWing(runtime, id, name)),
    handleCloseWing: (runtime: ProjectRuntime, id: string) => quiet(handleCloseWing(runtime, id)),
    handleReorderWings: (runtime: ProjectRuntime, ids: string[]) => quiet(handleReorderWings(runtime, ids)),
  };
}
