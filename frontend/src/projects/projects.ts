// What the user does with projects: choose, add from a folder, edit, remove,
// reorder, collapse the list, and the project shown in the top bar.
import { dialog, fs } from '@bridge';
import type { ProjectSummary } from '../commands';
import type { ConfigStore } from '../state/config_store';
import type { FeatherOpeners, LaunchValues, ProjectRuntime, WingRuntime } from '../state/runtime';
import { showFailure } from '../kit/toast';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';
import { projectDialog } from './project_dialog';
import { projectIcon, projectName } from './project_icon';
import type { ProjectsSidebar } from './sidebar';

export interface ProjectsDeps {
  store: ConfigStore;
  runtimes: Map<string, ProjectRuntime>;
  missingDirWarned: Set<string>;
  sidebar: ProjectsSidebar;
  active(): ProjectRuntime | null;
  forgetActive(): void;
  activateQuarn(entry: ProjectSummary): Promise<void>;
  switchQuarn(id: string): Promise<void>;
  activeWingOf(runtime: ProjectRuntime): WingRuntime | undefined;
  updateEmptyState(): void;
  refreshTotals(): void;
  refreshFeathersTable?(): void;
  openers: FeatherOpeners;
}

const NEW_PROJECT_COLOR = '#5BE0C8';

// The last non-empty segment of a folder path, either slash counting.
export function defaultProjectName(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

// Shows the stored projects in the sidebar, and the active one in the top bar.
export function showProjects(store: ConfigStore, sidebar: ProjectsSidebar): void {
  const activeEntry = store.active();
  sidebar.render(store.list(), activeEntry?.id ?? null);
  const title = document.getElementById('project-title');
  if (!title) return;
  if (!activeEntry) {
    title.replaceChildren();
    title.hidden = true;
    return;
  }
  title.replaceChildren(projectIcon(activeEntry, 14), el('span', 'topbar-project-name', projectName(activeEntry)));
  title.hidden = false;
}

// The sidebar shows the new flag at once; a failed write of it is not shown.
const CONFIG_WRITE_LOST = 'failures of user-started configuration commands are not shown';

export function createProjects(deps: ProjectsDeps) {
  const { store } = deps;
  const renderSidebar = () => showProjects(store, deps.sidebar);

  function toggleSidebar(): void {
    const collapsed = !store.isCollapsed();
    deps.sidebar.setCollapsed(collapsed);
    void ignoreFailure(store.setCollapsed(collapsed), CONFIG_WRITE_LOST);
  }

  async function chooseFolder(): Promise<string | null> {
    const path = await showFailure(dialog.openFolder({ title: 'Add project' }), null);
    if (typeof path !== 'string' || path === '') return null;
    const isFolder = await ignoreFailure(
      fs.stat(path).then((info) => info.isDirectory),
      'a folder that cannot be read is refused with the message below',
      false,
    );
    if (isFolder) return path;
    await showFailure(dialog.message(`That folder doesn't exist or isn't readable:\n\n${path}`, { title: "Can't add project", kind: 'error' }));
    return null;
  }

  async function quickAddQuarn(): Promise<void> {
    const path = await chooseFolder();
    if (!path) return;
    const entry = await store.addQuarn(path, defaultProjectName(path));
    await deps.activateQuarn(entry);
    renderSidebar();
  }

  async function addQuarn(): Promise<void> {
    const path = await chooseFolder();
    if (!path) return;
    const answer = await projectDialog({ name: defaultProjectName(path), icon: 'folder', color: NEW_PROJECT_COLOR, dir: path });
    if (!answer) return;
    const entry = await store.addQuarn(answer.dir, answer.name);
    await store.updateQuarn(entry.id, answer.name, answer.icon, answer.color);
    await deps.activateQuarn(entry);
    renderSidebar();
  }

  async function editQuarn(id: string): Promise<void> {
    const entry = store.list().find((p) => p.id === id);
    if (!entry) return;
    const answer = await projectDialog({ name: entry.name, icon: entry.icon, color: entry.color, dir: entry.path });
    if (!answer) return;
    await store.updateQuarn(id, answer.name, answer.icon, answer.color);
    const runtime = deps.runtimes.get(id);
    if (runtime) runtime.name = answer.name;
    renderSidebar();
    deps.updateEmptyState();
    deps.refreshTotals();
    deps.refreshFeathersTable?.();
  }

  async function deleteQuarn(id: string): Promise<void> {
    const entry = store.list().find((p) => p.id === id);
    if (!entry) return;
    const text = `Remove "${projectName(entry)}" from your projects?\n\nThis only removes it from the list — files on disk are kept.`;
    const ok = await showFailure(
      dialog.confirm(text, { title: 'Remove project', kind: 'warning', okLabel: 'Remove', cancelLabel: 'Cancel' }),
      false,
    );
    if (!ok) return;
    const wasActive = store.active()?.id === id;
    const runtime = deps.runtimes.get(id);
    if (runtime) {
      for (const wing of runtime.wings.values()) {
        for (const handle of [...wing.handles.values()]) handle.close();
        runtime.layout.discard(wing.wingId);
        wing.layer.remove();
      }
      runtime.quarnLayer.remove();
      deps.runtimes.delete(id);
    }
    deps.missingDirWarned.delete(id);
    if (runtime && deps.active() === runtime) deps.forgetActive();
    await store.removeQuarn(id);
    if (wasActive) {
      const next = store.active() ?? store.list()[0];
      if (next) {
        await deps.switchQuarn(next.id);
      } else {
        deps.updateEmptyState();
        renderSidebar();
        deps.refreshTotals();
      }
      return;
    }
    renderSidebar();
    deps.refreshTotals();
  }

  // A project whose file cannot be read says why instead of opening.
  async function selectQuarn(id: string): Promise<void> {
    const entry = store.list().find((p) => p.id === id);
    if (entry?.loadError === undefined) return deps.switchQuarn(id);
    await showFailure(dialog.message(entry.loadError, { title: 'Could not open the project', kind: 'error' }));
  }

  async function reorderQuarnes(ids: string[]): Promise<void> {
    await store.reorderQuarnes(ids);
    renderSidebar();
  }

  function openInActiveWing(open: (runtime: ProjectRuntime, wing: WingRuntime) => Promise<void>): void {
    const runtime = deps.active();
    const wing = runtime && deps.activeWingOf(runtime);
    if (!runtime || !wing) return void quiet(quickAddQuarn());
    void showFailure(open(runtime, wing));
  }

  const quiet = (p: Promise<void>) =>
    ignoreFailure(p, 'a failed store operation stops the flow and is not shown; the list stays as it was');
  return {
    toggleSidebar,
    quickAddQuarn: () => void quiet(quickAddQuarn()),
    addQuarn: () => void quiet(addQuarn()),
    editQuarn: (id: string) => void quiet(editQuarn(id)),
    deleteQuarn: (id: string) => void quiet(deleteQuarn(id)),
    selectQuarn: (id: string) => void quiet(selectQuarn(id)),
    reorderQuarnes: (ids: string[]) => void quiet(reorderQuarnes(ids)),
    newTerminal: (launch: LaunchValues) =>
      openInActiveWing((rt, wing) => deps.openers.open(rt, wing, launch)),
    newFiles: () => openInActiveWing((rt, wing) => deps.openers.open(rt, wing, { kind: 'files' })),
  };
}
