// What the boot makes and every later step shares: the page's fixed
// elements, the status panels, the configuration, the page maps, the
// observable state and the feather openers.
import { effect, signal, untracked, type Signal } from '@preact/signals-core';
import type { SessionInfo } from '../commands';
import { createFeatherHost } from '../hosting/feather_host';
import { featherRows, killFromTable } from '../panels/feather_rows';
import { FeatherTable } from '../panels/feather_table';
import { totalFeathers } from '../panels/feather_totals';
import { createStatusPanels, type StatusPanels } from '../panels/install';
import type { ConfigStore } from '../state/config_store';
import { NodeDirectory } from '../state/node_directory';
import { nodeStates } from '../state/node_states';
import type { FeatherOpeners, ProjectRuntime } from '../state/runtime';
import { createWorkspaceState, type WorkspaceState } from '../state/workspace_state';
import type { TerminalFeather } from '../terminal/terminal_feather';
import { registerFeatherKinds } from './feather_kinds';
import { installRepaintHooks } from './repaint';

// The page's fixed elements.
export interface Shell {
  canvas: HTMLElement;
  statusbar: HTMLElement;
  sidebar: HTMLElement;
  arrange: HTMLElement;
  rail: HTMLElement;
  wingBar: HTMLElement;
}

export interface Page {
  store: ConfigStore;
  runtimes: Map<string, ProjectRuntime>;
  liveSessions: Map<string, TerminalFeather>;
  missingDirWarned: Set<string>;
  shown: WorkspaceState;
  nodes: NodeDirectory;
  sessions: Signal<SessionInfo[]>;
  // A remote node's display name, or nothing.
  nodeName(nodeId: string): string | null;
  refreshTotals(): void;
}

export function findShell(): Shell | null {
  const canvas = document.getElementById('canvas');
  const statusbar = document.getElementById('statusbar');
  const sidebar = document.getElementById('sidebar');
  const arrange = document.getElementById('arrange');
  const rail = document.getElementById('action-rail');
  const wingBar = document.getElementById('wing-bar');
  if (!canvas || !statusbar || !sidebar || !arrange || !rail || !wingBar) return null;
  return { canvas, statusbar, sidebar, arrange, rail, wingBar };
}

// What the status panels count and name from the start: the page maps and
// the node list, empty until the boot fills them.
export interface PageMaps {
  runtimes: Map<string, ProjectRuntime>;
  liveSessions: Map<string, TerminalFeather>;
  nodes: NodeDirectory;
  sessions: Signal<SessionInfo[]>;
}

export function createPageMaps(): PageMaps {
  return { runtimes: new Map(), liveSessions: new Map(), nodes: new NodeDirectory(), sessions: signal<SessionInfo[]>([]) };
}

// The status bar and the daemon controller, made before the configuration is
// read; the Feathers table they open comes with the page.
export function createStatus(shell: Shell, maps: PageMaps, featherTable: () => FeatherTable | null): StatusPanels {
  const { runtimes, sessions } = maps;
  return createStatusPanels(shell.statusbar, {
    feathersTotal: () => totalFeathers(runtimes.values(), sessions.peek()),
    liveSessions: () => maps.liveSessions,
    showFeathers: () => featherTable()?.open(),
    nodes: maps.nodes,
    sessions,
  });
}

// The workspace state over the configuration, the Feathers table and the
// status bar's binding to the shown wing.
export function createPage(maps: PageMaps, store: ConfigStore, panels: StatusPanels): { page: Page; featherTable: FeatherTable } {
  const { runtimes, liveSessions, nodes, sessions } = maps;
  installRepaintHooks(liveSessions);
  const shown = createWorkspaceState(store);
  const rowsDeps = { runtimes, store, sessions: () => sessions.value, setSessions: (list: SessionInfo[]) => (sessions.value = list) };
  const featherTable = new FeatherTable(() => featherRows(rowsDeps), (row) => killFromTable(rowsDeps, row));
  effect(() => {
    const bound = shown.bound.value;
    if (bound) untracked(() => panels.statusBar.bind(bound.wing.sessions));
  });
  const page: Page = {
    store,
    runtimes,
    liveSessions,
    missingDirWarned: new Set(),
    shown,
    nodes,
    sessions,
    nodeName: (nodeId) => nodes.nodeName(nodeId),
    refreshTotals: panels.refreshTotals,
  };
  return { page, featherTable };
}

export function createOpeners(page: Page, shellKind: string): FeatherOpeners {
  const { shown } = page;
  return createFeatherHost({
    ...registerFeatherKinds({ live: page.liveSessions, nodeName: page.nodeName }, shellKind),
    // A feather opened or closed also decides whether the empty wing shows.
    saveRuntime: (runtime, wingId) => {
      shown.saveRuntime(runtime, wingId);
      shown.updateEmptyState();
    },
    refreshTotals: page.refreshTotals,
    isActive: shown.isActive,
    renderWingBar: shown.renderWingBar,
    nodeView: (nodeId) => ({
      name: page.nodeName(nodeId) ?? nodeId,
      status: () => nodeStates.value[nodeId]?.status,
    }),
  });
}
