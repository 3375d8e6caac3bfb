// The boot: creates every component once, in a fixed order, shows the window
// and loads the workspace.
import './style/index.css';
import { effect } from '@preact/signals-core';
import { appWindow, dialog, listen } from '@bridge';
import { installAbout } from './app/about';
import { fillBrand } from './app/brand';
import { createQuitFlow, installQuit } from './app/quit';
import { installRepaintHooks } from './app/repaint';
import { installShortcuts } from './app/shortcuts';
import { featherRows, killFromTable } from './panels/feather_rows';
import { FeatherTable } from './panels/feather_table';
import { totalFeathers } from './panels/feather_totals';
import { installStatusPanels, type StatusPanels } from './panels/install';
import { openSettings } from './panels/settings_dialog';
import { installSysStats } from './panels/sys_stats';
import { installAppUpdater } from './panels/update_check';
import { prepareSplash, removeSplash } from './app/splash';
import { commands } from './commands';
import { TypingFocus } from './kit/focus_return';
import { setIconButton } from './kit/icons';
import { activeQuarnId, activeWingId } from './state/active';
import { ConfigStore } from './state/config_store';
import { EmptyState } from './state/empty_state';
import type { ProjectRuntime } from './state/runtime';
import { createWorkspace, type WorkspaceHooks } from './state/workspace';
import { APP_VERSION } from './version';
import { createFeatherCanvas } from './canvas/feather_canvas';
import { createFeatherHost, type FeatherOwner } from './hosting/feather_host';
import { createMoveFeather } from './hosting/move_feather';
import { createProjects } from './projects/projects';
import { ProjectsSidebar } from './projects/sidebar';
import { ActionRail } from './rail/action_rail';
import { createLauncherController } from './launchers/launcher_controller';
import { nodeIsDown, nodeStates } from './panels/node_states';
import { createWingActions } from './wings/wing_actions';
import { WingBar } from './wings/wing_bar';
import { filesContent } from './files/files_content';
import { terminalContent } from './terminal/terminal_content';
import type { TerminalFeather } from './terminal/terminal_feather';
import { webContent } from './web/web_content';

// The native shell kind, handed to the terminal feathers.
let shellKind = 'posix';

async function boot(): Promise<void> {
  // 1
  // For as long as the page lives: where a closed dialog gives the keyboard back.
  TypingFocus.install(document);
  const splashCopy = prepareSplash(APP_VERSION);
  const startedAt = performance.now();

  // 2
  try {
    await appWindow.show();
    await appWindow.setFocus();
  } catch (err) {
    console.error('failed to show main window', err);
  }

  // 3
  const canvas = document.getElementById('canvas');
  const statusbar = document.getElementById('statusbar');
  const sidebar = document.getElementById('sidebar');
  const arrange = document.getElementById('arrange');
  const rail = document.getElementById('action-rail');
  const wingBar = document.getElementById('wing-bar');
  if (!canvas || !statusbar || !sidebar || !arrange || !rail || !wingBar) return;

  // 4
  shellKind = await commands.termShellKind().catch(() => 'posix');

  // 5, 6
  setIconButton(arrange, 'layoutGrid', 'Tidy');
  installSysStats(arrange);
  const settings = document.getElementById('settings');
  if (settings) setIconButton(settings, 'cog', 'Settings');
  settings?.addEventListener('click', () => openSettings());
  void listen('menu:settings', () => openSettings());
  await fillBrand(APP_VERSION);

  // 11
  const store = new ConfigStore();
  let loadError: string | null = null;
  await store.load().catch((err) => (loadError = String(err)));

  // 13
  const runtimes = new Map<string, ProjectRuntime>();
  const liveSessions = new Map<string, TerminalFeather>();
  const missingDirWarned = new Set<string>();
  installRepaintHooks(liveSessions);
  // The status panels come after the first activation; until then a remote
  // terminal shows its node id.
  let panels: StatusPanels | undefined;

  // 15
  const featherOwners = new Map<string, FeatherOwner>();
  const hooks: WorkspaceHooks = {};
  let emptyState: EmptyState | undefined;
  const late = {
    // A feather opened or closed also decides whether the empty wing shows.
    saveRuntime: (runtime: ProjectRuntime, wingId: string) => {
      workspace.saveRuntime(runtime, wingId);
      workspace.updateEmptyState();
    },
    refreshTotals: () => hooks.refreshTotals?.(),
    isActive: (runtime: ProjectRuntime) => workspace.activeRuntime() === runtime,
    renderWingBar: (runtime: ProjectRuntime) => workspace.renderWingBar(runtime),
  };
  const moveFeather = createMoveFeather({
    featherOwners,
    hydrateWing: (runtime, wing, record) => workspace.hydrateWing(runtime, wing, record),
    ...late,
  });
  const openers = createFeatherHost({ featherOwners, moveFeather, builders: {
      terminal: terminalContent({
        shellKind: () => shellKind,
        // The side-loaded console host exists only on Windows.
        conptySideloaded: () => false,
        nodeName: (nodeId) => panels?.nodes.nodeName(nodeId) ?? nodeId,
        live: liveSessions,
      }),
      files: filesContent,
      browser: webContent,
    },
    nodeView: (nodeId) => ({
      name: panels?.nodes.nodeName(nodeId) ?? nodeId,
      status: () => nodeStates.value[nodeId]?.status,
    }),
    ...late,
  });
  const workspace = createWorkspace({
    canvas,
    store,
    runtimes,
    liveSessions,
    missingDirWarned,
    createCanvas: createFeatherCanvas,
    openers,
    emptyState: () => emptyState,
    hooks,
  });

  const wingActions = createWingActions({
    active: () => workspace.activeRuntime(),
    quickAddQuarn: () => projects.quickAddQuarn(),
    ensureWing: workspace.ensureWing,
    activateWing: workspace.activateWing,
    renderWingBar: workspace.renderWingBar,
    refreshTotals: late.refreshTotals,
    bar: () => bar,
  });
  const withActive = (fn: (runtime: ProjectRuntime) => void) => {
    const runtime = workspace.activeRuntime();
    if (runtime) fn(runtime);
  };
  const bar = new WingBar(wingBar, {
    onSelectWing: (id) => withActive((rt) => void workspace.activateWing(rt, id)),
    onAddWing: wingActions.handleAddWing,
    onRenameWing: (id, name) => withActive((rt) => wingActions.handleRenameWing(rt, id, name)),
    onCloseWing: (id) => withActive((rt) => wingActions.handleCloseWing(rt, id)),
    onReorderWings: (ids) => withActive((rt) => wingActions.handleReorderWings(rt, ids)),
  });
  hooks.renderWingBar = (models, activeId) => bar.render(models, activeId);

  // 16
  effect(() => {
    if (activeQuarnId.value === null || activeWingId.value === null) return;
    const runtime = workspace.activeRuntime();
    if (runtime) workspace.renderWingBar(runtime);
  });

  // 19
  const projects = createProjects({
    store,
    runtimes,
    missingDirWarned,
    sidebar: () => projectsSidebar,
    active: () => workspace.activeRuntime(),
    forgetActive: () => workspace.forgetActive(),
    activateQuarn: workspace.activateQuarn,
    switchQuarn: workspace.switchQuarn,
    activeWingOf: workspace.activeWingOf,
    updateEmptyState: () => workspace.updateEmptyState(),
    refreshTotals: late.refreshTotals,
    openers,
  });
  const nodeName = (nodeId: string) => panels?.nodes.nodeName(nodeId) ?? null;
  const launchers = createLauncherController({
    active: () => workspace.activeRuntime(),
    activeWingOf: workspace.activeWingOf,
    quickAddQuarn: () => projects.quickAddQuarn(),
    nodeName,
    nodes: () => panels?.nodes.nodes() ?? [],
    setLaunchers: (list, handlers, names) => actionRail.setLaunchers(list, handlers, names),
    openers,
  });
  const projectsSidebar = new ProjectsSidebar(sidebar, {
    onAddQuarn: () => projects.addQuarn(),
    onSelectQuarn: (id) => void workspace.switchQuarn(id),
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
  hooks.renderSidebar = projects.renderSidebar;
  projects.renderSidebar();
  projectsSidebar.setCollapsed(store.isCollapsed());

  // 20
  emptyState = new EmptyState(canvas, {
    addProject: () => projects.addQuarn(),
    newTerminal: () => projects.newTerminal({ kind: 'term' }),
    newFiles: () => projects.newFiles(),
  });

  // 21
  void listen('menu:add-project', () => projects.addQuarn());
  installAbout(splashCopy);
  arrange.addEventListener('click', () => {
    const runtime = workspace.activeRuntime();
    const wing = runtime && workspace.activeWingOf(runtime);
    wing?.canvas.arrange?.();
  });

  // 22
  const actionRail = new ActionRail(rail, {
    onToggleCollapse: () => {
      const collapsed = !store.isRailCollapsed();
      actionRail.setCollapsed(collapsed);
      void store.setRailCollapsed(collapsed).catch(() => {});
    },
    onAddFeather: () => void launchers.addFeather(),
  });
  actionRail.setCollapsed(store.isRailCollapsed());
  effect(() => {
    const down = new Set<string>();
    for (const [id, state] of Object.entries(nodeStates.value)) if (id !== 'local' && nodeIsDown(state.status)) down.add(id);
    actionRail.setNodeDownIds(down);
  });
  hooks.bindWing = (runtime, wing) => {
    actionRail.bind(wing.sessions);
    panels?.statusBar.bind(wing.sessions);
    actionRail.setLaunchers(runtime.launchers, launchers.launcherHandlers(runtime), nodeName);
  };

  // 23
  installShortcuts(workspace, store);

  // 24
  const entry = store.active();
  if (entry) {
    await workspace.activateQuarn(entry);
  } else {
    workspace.updateEmptyState();
  }

  // The status bar and the daemon controls.
  const installed = installStatusPanels(statusbar, {
    refreshTotals: () => installed.statusBar.setTotal(totalFeathers(runtimes.values(), installed.sessionsCache())),
    liveSessions: () => liveSessions,
    showFeathers: () => featherTable.open(),
    // Launchers show the node names, which may have changed.
    nodesChanged: () =>
      withActive((rt) => {
        const wing = workspace.activeWingOf(rt);
        if (wing) hooks.bindWing?.(rt, wing);
      }),
  });
  panels = installed;
  const rowsDeps = { runtimes, store, sessions: installed.sessionsCache, setSessions: installed.setSessionsCache };
  const featherTable = new FeatherTable(() => featherRows(rowsDeps), (row) => killFromTable(rowsDeps, row));
  withActive((rt) => {
    const wing = workspace.activeWingOf(rt);
    if (wing) installed.statusBar.bind(wing.sessions);
  });

  installAppUpdater();

  // 25
  await removeSplash(startedAt);
  if (loadError !== null) {
    void dialog.message(loadError, { title: 'Could not read the configuration', kind: 'error' }).catch(() => {});
  }

  // 26
  installQuit(createQuitFlow({ runtimes, saveRuntime: workspace.saveRuntime }));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void boot());
else void boot();
