// The boot: creates every component once, in a fixed order, shows the window
// and loads the workspace. Each step makes one part of the page and hands
// what it made to the steps after it; the views follow the workspace through
// the signals of its state.
import './style/index.css';
import { appWindow, dialog, listen } from '@bridge';
import { fillBrand } from './app/brand';
import { createOpeners, createPage, createPageMaps, createStatus, findShell, type Shell } from './app/page';
import { createQuitFlow, installQuit } from './app/quit';
import { installShortcuts } from './app/shortcuts';
import { prepareSplash, removeSplash } from './app/splash';
import { createEmptyState, createProjectsAndWorkspace, createRail, createWingBar, installMenus } from './app/views';
import type { Workspace } from './app/workspace';
import { commands } from './commands';
import { TypingFocus } from './kit/focus_return';
import { setIconButton } from './kit/icons';
import { restPulsesWhileTyping } from './kit/pulse_rest';
import { openSettings } from './panels/settings_dialog';
import { installSysStats } from './panels/sys_stats';
import { installAppUpdater } from './panels/update_check';
import { showProjects } from './projects/projects';
import type { FeatherTable } from './panels/feather_table';
import { showFailure } from './kit/toast';
import { ConfigStore } from './state/config_store';
import { ignoreFailure } from './util/ignore_failure';
import { APP_VERSION } from './version';

async function showWindow(): Promise<{ splashCopy: HTMLElement | null; startedAt: number }> {
  const splashCopy = prepareSplash(APP_VERSION);
  const startedAt = performance.now();
  try {
    await appWindow.show();
    await appWindow.setFocus();
  } catch (err) {
    console.error('failed to show main window', err);
  }
  return { splashCopy, startedAt };
}

async function setUpTopBar(shell: Shell): Promise<void> {
  setIconButton(shell.arrange, 'layoutGrid', 'Tidy');
  installSysStats(shell.arrange);
  const settings = document.getElementById('settings');
  if (settings) setIconButton(settings, 'cog', 'Settings');
  settings?.addEventListener('click', () => openSettings());
  void listen('menu:settings', () => openSettings());
  await fillBrand(APP_VERSION);
}

async function loadStore(): Promise<{ store: ConfigStore; loadError: string | null }> {
  const store = new ConfigStore();
  let loadError: string | null = null;
  await store.load().catch((err) => (loadError = String(err)));
  return { store, loadError };
}

async function openStoredProject(store: ConfigStore, workspace: Workspace): Promise<void> {
  const entry = store.active();
  if (entry) await workspace.activateQuarn(entry);
  else workspace.updateEmptyState();
}

async function boot(): Promise<void> {
  // For as long as the page lives: where a closed dialog gives the keyboard back.
  TypingFocus.install(document);
  restPulsesWhileTyping(document);
  const { splashCopy, startedAt } = await showWindow();
  const shell = findShell();
  if (!shell) return;
  const shellKind = await ignoreFailure(commands.termShellKind(), 'a shell kind that cannot be read stays posix', 'posix');
  await setUpTopBar(shell);

  // The engine, the nodes and the update check are followed before the
  // configuration is read, and the node list is read before any project
  // opens, so a restored feather on a node is named as the node is.
  const maps = createPageMaps();
  let featherTable: FeatherTable | null = null;
  const panels = createStatus(shell, maps, () => featherTable);
  installAppUpdater();
  panels.start();
  const { store, loadError } = await loadStore();
  await maps.nodes.refreshNodes();

  const created = createPage(maps, store, panels);
  const page = created.page;
  featherTable = created.featherTable;
  const openers = createOpeners(page, shellKind);
  const { workspace, projects, sidebar } = createProjectsAndWorkspace(shell, page, openers);
  createWingBar(shell, page, workspace, projects);
  showProjects(store, sidebar);
  sidebar.setCollapsed(store.isCollapsed());
  createEmptyState(shell, page, projects);
  installMenus(shell, workspace, projects, splashCopy);
  createRail(shell, page, workspace, projects, openers);
  installShortcuts(workspace, store);

  await openStoredProject(store, workspace);

  await removeSplash(startedAt);
  if (loadError !== null) {
    void showFailure(dialog.message(loadError, { title: 'Could not read the configuration', kind: 'error' }));
  }
  installQuit(createQuitFlow({ runtimes: page.runtimes, saveRuntime: workspace.saveRuntime }));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void boot());
else void boot();
