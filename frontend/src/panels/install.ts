// Puts the status bar, the daemon controller and the local node's dialog on
// the page. They are made before the configuration is read, so the boot hands
// them to the components that report to them; they start asking the native
// side when the boot says so, also before the configuration is read.
import { effect, untracked, type Signal } from '@preact/signals-core';
import { listen } from '@bridge';
import { daemonCommands, type NodeState, type SessionInfo } from '../commands';
import { DaemonController, type LiveTerminalNode } from './daemon_controller';
import { openDaemonDialog } from './daemon_dialog';
import type { NodeDirectory } from '../state/node_directory';
import { daemonState, nodeStates } from '../state/node_states';
import { openNodesDialog } from './nodes_dialog';
import { StatusBar } from './status_bar';
import { ignoreFailure } from '../util/ignore_failure';

const POLL_MS = 2_000;

export interface StatusPanelDeps {
  // How many feathers run, in the page or as unshown daemon sessions.
  feathersTotal(): number;
  liveSessions(): Map<string, unknown>;
  showFeathers(): void;
  nodes: NodeDirectory;
  // The last daemon session list read, empty while the daemon is unreachable.
  sessions: Signal<SessionInfo[]>;
}

export interface StatusPanels {
  statusBar: StatusBar;
  controller: DaemonController;
  // Shows the feathers total anew; called after every change of the open
  // feathers, wings or projects.
  refreshTotals(): void;
  // Follows the node states and polls the daemon from now on; the node list
  // is the boot's to read.
  start(): void;
}

function terminalsOnNodes(live: Map<string, unknown>): Map<string, LiveTerminalNode> {
  const out = new Map<string, LiveTerminalNode>();
  for (const [id, t] of live) if (t && typeof (t as LiveTerminalNode).getNodeId === 'function') out.set(id, t as LiveTerminalNode);
  return out;
}

export function createStatusPanels(footer: HTMLElement, deps: StatusPanelDeps): StatusPanels {
  const directory = deps.nodes;
  let statusBar: StatusBar | null = null;
  const refreshTotals = () => statusBar?.setTotal(deps.feathersTotal());
  const controller = new DaemonController({
    statusBar: () => statusBar,
    refreshTotals,
    liveSessions: () => terminalsOnNodes(deps.liveSessions()),
    setSessionsCache: (list) => (deps.sessions.value = list),
  });
  statusBar = new StatusBar(footer, {
    showFeathers: deps.showFeathers,
    showDaemon: () => void openDaemonDialog(() => controller.restartQuarnd()),
    showNodes: () => void openNodesDialog().then(() => directory.refreshNodes()),
  });
  const bar = statusBar;
  effect(() => {
    const nodes = directory.list.value;
    const names = directory.names.value;
    untracked(() => {
      bar.setNodeCount(nodes.length);
      bar.setNodeNames(names);
    });
  });
  function start(): void {
    window.addEventListener('focus', () => {
      if (nodeStates.value.local?.status === 'versionMismatch') void controller.offerEngineUpdate();
    });
    effect(() => bar.setDaemon(daemonState.value));
    effect(() => bar.setNodeStates(nodeStates.value));
    void ignoreFailure(daemonCommands.versionInfo(), 'the required engine version at start is ignored when it fails', null).then(
      (v) => v && bar.setRequiredEngine(v.requiredDaemonVersion),
    );
    void ignoreFailure(daemonCommands.nodeStates(), 'node_states at start is ignored when it fails', []).then((list) =>
      list.forEach((s) => controller.applyNodeState(s)),
    );
    void listen<NodeState>('node:state', ({ payload }) => controller.applyNodeState(payload));
    void controller.pollDaemon();
    setInterval(() => void controller.pollDaemon(), POLL_MS);
  }

  return { statusBar: bar, controller, refreshTotals, start };
}
