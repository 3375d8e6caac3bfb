// What the boot makes first and every later step shares: the page's fixed
// elements, the configuration, the page maps, the observable state, the
// status panels and the feather openers.
import { signal, type Signal } from '@preact/signals-core';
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

// The page maps, the workspace state and the status panels, which count the
// feathers from the start; until the panels start, nodes have no names and
// a remote terminal shows its node id.
export function createPage(shell: Shell, store: ConfigStore): { page: Page; panels: StatusPanels } {
  const runtimes = new Map<string, ProjectRuntime>();
  const liveSessions = new Map<string, TerminalFeather>();
  installRepaintHooks(liveSessions);
  const nodes = new NodeDirectory();
  const sessions = signal<SessionInfo[]>([]);
  const shown = createWorkspaceState(store);
  const rowsDeps = { runtimes, store, sessions: () => sessions.value, setSessions: (list: SessionInfo[]) => (sessions.value = list) };
  const featherTable = new FeatherTable(() => featherRows(rowsDeps), (row) => killFromTable(rowsDeps, row));
  const panels = createStatusPanels(shell.statusbar, {
    feathersTotal: () => totalFeathers(runtimes.values(), sessions.peek()),
    liveSessions: () => liveSessions,
    showFeathers: () => featherTable.open(),
    nodes,
    sessions,
    bound: shown.bound,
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
  return { page, panels };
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
