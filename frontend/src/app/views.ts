// The views around the workspace, each following what the workspace state
// says: the projects sidebar, the wing bar, the rail and the empty canvas.
import { computed, effect, untracked } from '@preact/signals-core';
import { listen } from '@bridge';
import { createFeatherCanvas } from '../canvas/feather_canvas';
import { createLauncherController } from '../launchers/launcher_controller';
import { createProjects, showProjects } from '../projects/projects';
import { ProjectsSidebar } from '../projects/sidebar';
import { ActionRail } from '../rail/action_rail';
import { activeProjectId, activeWingId } from '../state/active';
import { nodeIsDown, nodeStates } from '../state/node_states';
import type { FeatherOpeners, ProjectRuntime } from '../state/runtime';
import { createWingActions } from '../wings/wing_actions';
import { WingBar } from '../wings/wing_bar';
import { installAbout } from './about';
import { EmptyState } from './empty_state';
import type { Page, Shell } from './page';
import { ignoreFailure } from '../util/ignore_failure';
import { createWorkspace, type Workspace } from './workspace';

// The workspace and the projects around it. The sidebar comes first, since
// the workspace shows the projects in it.
export function createProjectsAndWorkspace(shell: Shell, page: Page, openers: FeatherOpeners) {
  const { store, runtimes } = page;
  const sidebar = new ProjectsSidebar(shell.sidebar, {
    onAddQuarn: () => projects.addQuarn(),
    onSelectQuarn: (id) => projects.selectQuarn(id),
    onToggleCollapse: () => projects.toggleSidebar(),
    onEditQuarn: (id) => projects.editQuarn(id),
    onDeleteQuarn: (id) => projects.deleteQuarn(id),
    onReorder: (ids) => projects.reorderQuarnes(ids),
    getSummary: async (id) => {
      const runtime = runtimes.get(id);
      if (!runtime) return store.summary(id);
      let feathers = 0;
      for (const wing of runtime.wings.values()) feathers += wing.providers.size;
      return { wings: runtime.wings.size, feathers };
    },
  });
  const workspace = createWorkspace({
    canvas: shell.canvas,
    store,
    runtimes,
    liveSessions: page.liveSessions,
    missingDirWarned: page.missingDirWarned,
    createCanvas: createFeatherCanvas,
    openers,
    shown: page.shown,
    refreshTotals: page.refreshTotals,
    renderSidebar: () => showProjects(store, sidebar),
  });
  const projects = createProjects({
    store,
    runtimes,
    missingDirWarned: page.missingDirWarned,
    sidebar,
    active: () => workspace.activeRuntime(),
    forgetActive: () => workspace.forgetActive(),
    activateQuarn: workspace.activateQuarn,
    switchQuarn: workspace.switchQuarn,
    activeWingOf: workspace.activeWingOf,
    updateEmptyState: () => workspace.updateEmptyState(),
    refreshTotals: page.refreshTotals,
    openers,
  });
  return { workspace, projects, sidebar };
}

export type Projects = ReturnType<typeof createProjects>;

// The wing bar draws what the workspace state says, and again on a change of
// the active ids.
export function createWingBar(shell: Shell, page: Page, workspace: Workspace, projects: Projects): void {
  const withActive = (fn: (runtime: ProjectRuntime) => void) => {
    const runtime = workspace.activeRuntime();
    if (runtime) fn(runtime);
  };
  const wingActions = createWingActions({
    active: () => workspace.activeRuntime(),
    quickAddQuarn: () => projects.quickAddQuarn(),
    ensureWing: workspace.ensureWing,
    activateWing: workspace.activateWing,
    renderWingBar: workspace.renderWingBar,
    refreshTotals: page.refreshTotals,
    bar: () => bar,
  });
  const bar = new WingBar(shell.wingBar, {
    onSelectWing: (id) => withActive((rt) => void workspace.activateWing(rt, id)),
    onAddWing: wingActions.handleAddWing,
    onRenameWing: (id, name) => withActive((rt) => wingActions.handleRenameWing(rt, id, name)),
    onCloseWing: (id) => withActive((rt) => wingActions.handleCloseWing(rt, id)),
    onReorderWings: (ids) => withActive((rt) => wingActions.handleReorderWings(rt, ids)),
  });
  effect(() => {
    const view = page.shown.wingBar.value;
    if (view) untracked(() => bar.render(view.models, view.activeWingId));
  });
  effect(() => {
    if (activeProjectId.value === null || activeWingId.value === null) return;
    untracked(() => withActive((runtime) => workspace.renderWingBar(runtime)));
  });
}

// The rail holds the bound wing's feathers and its project's launchers, whose
// node names it shows again whenever the node list is read.
export function createRail(shell: Shell, page: Page, workspace: Workspace, projects: Projects, openers: FeatherOpeners): void {
  const { store, nodes } = page;
  const launchers = createLauncherController({
    active: () => workspace.activeRuntime(),
    activeWingOf: workspace.activeWingOf,
    quickAddQuarn: () => projects.quickAddQuarn(),
    nodeName: page.nodeName,
    nodes: () => nodes.nodes(),
    setLaunchers: (list, handlers, names) => actionRail.setLaunchers(list, handlers, names),
    openers,
  });
  const actionRail = new ActionRail(shell.rail, {
    onToggleCollapse: () => {
      const collapsed = !store.isRailCollapsed();
      actionRail.setCollapsed(collapsed);
      void ignoreFailure(store.setRailCollapsed(collapsed), 'failures of user-started configuration commands are not shown');
    },
    onAddFeather: () => void launchers.addFeather(),
  });
  actionRail.setCollapsed(store.isRailCollapsed());
  const downNodes = computed(() => {
    const down = new Set<string>();
    for (const [id, state] of Object.entries(nodeStates.value)) if (id !== 'local' && nodeIsDown(state.status)) down.add(id);
    return down;
  });
  effect(() => actionRail.setNodeDownIds(downNodes.value));
  effect(() => {
    const bound = page.shown.bound.value;
    void nodes.list.value;
    if (!bound) return;
    untracked(() => {
      actionRail.bind(bound.wing.sessions);
      actionRail.setLaunchers(bound.runtime.launchers, launchers.launcherHandlers(bound.runtime), page.nodeName);
    });
  });
}

export function createEmptyState(shell: Shell, page: Page, projects: Projects): void {
  const empty = new EmptyState(shell.canvas, {
    addQuarn: () => projects.addQuarn(),
    newTerminal: () => projects.newTerminal({ kind: 'term' }),
    newFiles: () => projects.newFiles(),
  });
  effect(() => {
    const view = page.shown.empty.value;
    untracked(() => empty.show(view));
  });
}

export function installMenus(shell: Shell, workspace: Workspace, projects: Projects, splashCopy: HTMLElement | null): void {
  void listen('menu:add-project', () => projects.addQuarn());
  installAbout(splashCopy);
  shell.arrange.addEventListener('click', () => {
    const runtime = workspace.activeRuntime();
    const wing = runtime && workspace.activeWingOf(runtime);
    wing?.canvas.arrange?.();
  });
}
