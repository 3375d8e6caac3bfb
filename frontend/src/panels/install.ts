// Puts the status bar, the daemon controller and the local node's dialog on
// the page, in the order the boot needs them.
import { effect } from '@preact/signals-core';
import { listen } from '@bridge';
import { daemonCommands, type NodeState, type SessionInfo } from '../commands';
import { DaemonController, type LiveTerminalNode } from './daemon_controller';
import { openDaemonDialog } from './daemon_dialog';
import { NodeDirectory } from './node_directory';
import { daemonState, nodeStates } from '../state/node_states';
import { openNodesDialog } from './nodes_dialog';
import { StatusBar } from './status_bar';

const POLL_MS = 2_000;

export interface StatusPanelDeps {
  refreshTotals(): void;
  liveSessions(): Map<string, unknown>;
  showFeathers(): void;
  // After the nodes dialog closed, with the directory refreshed.
  nodesChanged(): void;
}

export interface StatusPanels {
  statusBar: StatusBar;
  controller: DaemonController;
  nodes: NodeDirectory;
  sessionsCache(): SessionInfo[];
  setSessionsCache(list: SessionInfo[]): void;
}

function terminalsOnNodes(live: Map<string, unknown>): Map<string, LiveTerminalNode> {
  const out = new Map<string, LiveTerminalNode>();
  for (const [id, t] of live) if (t && typeof (t as LiveTerminalNode).getNodeId === 'function') out.set(id, t as LiveTerminalNode);
  return out;
}

export function installStatusPanels(footer: HTMLElement, deps: StatusPanelDeps): StatusPanels {
  let cache: SessionInfo[] = [];
  let statusBar: StatusBar | null = null;
  const controller = new DaemonController({
    statusBar: () => statusBar,
    refreshTotals: () => deps.refreshTotals(),
    liveSessions: () => terminalsOnNodes(deps.liveSessions()),
    setSessionsCache: (list) => (cache = list),
  });
  window.addEventListener('focus', () => {
    if (nodeStates.value.local?.status === 'versionMismatch') void controller.offerEngineUpdate();
  });
  statusBar = new StatusBar(footer, {
    showFeathers: deps.showFeathers,
    showDaemon: () => void openDaemonDialog(() => controller.restartQuarnd()),
    showNodes: () =>
      void openNodesDialog()
        .then(() => directory.refreshNodes())
        .then(() => deps.nodesChanged()),
  });
  const bar = statusBar;
  const directory = new NodeDirectory(bar);
  void directory.refreshNodes();
  effect(() => bar.setDaemon(daemonState.value));
  effect(() => bar.setNodeStates(nodeStates.value));
  void daemonCommands.versionInfo().then((v) => bar.setRequiredEngine(v.requiredDaemonVersion), () => {});
  void daemonCommands.nodeStates().then((list) => list.forEach((s) => controller.applyNodeState(s)), () => {});
  void listen<NodeState>('node:state', ({ payload }) => controller.applyNodeState(payload));
  void controller.pollDaemon();
  setInterval(() => void controller.pollDaemon(), POLL_MS);
  return { statusBar: bar, controller, nodes: directory, sessionsCache: () => cache, setSessionsCache: (list) => (cache = list) };
}
