// Puts the status bar, the daemon controller and the local node's dialog on
// the page. They are made first, so the boot hands them to the components
// that report to them; they start asking the native side only when the boot
// says so.
import { effect, untracked, type ReadonlySignal, type Signal } from '@preact/signals-core';
import { listen } from '@bridge';
import { daemonCommands, type NodeState, type SessionInfo } from '../commands';
import { DaemonController, type LiveTerminalNode } from './daemon_controller';
import { openDaemonDialog } from './daemon_dialog';
import type { NodeDirectory } from '../state/node_directory';
import { daemonState, nodeStates } from '../state/node_states';
import type { BoundWing } from '../state/workspace_state';
import { openNodesDialog } from './nodes_dialog';
import { StatusBar } from './status_bar';

const POLL_MS = 2_000;

export interface StatusPanelDeps {
  // How many feathers run, in the page or as unshown daemon sessions.
  feathersTotal(): number;
  liveSessions(): Map<string, unknown>;
  showFeathers(): void;
  nodes: NodeDirectory;
  // The last daemon session list read, empty while the daemon is unreachable.
  sessions: Signal<SessionInfo[]>;
  // The wing whose feathers the status bar lists.
  bound: ReadonlySignal<BoundWing | null>;
}

export interface StatusPanels {
  statusBar: StatusBar;
  controller: DaemonController;
  // Shows the feathers total anew; called after every change of the open
  // feathers, wings or projects.
  refreshTotals(): void;
  // Reads the nodes, follows the node states and polls the daemon from now on.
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
  effect(() => {
    const shown = deps.bound.value;
    if (shown) untracked(() => bar.bind(shown.wing.sessions));
  });

  function start(): void {
    window.addEventListener('focus', () => {
      if (nodeStates.value.local?.status === 'versionMismatch') void controller.offerEngineUpdate();
    });
    void directory.refreshNodes();
    effect(() => bar.setDaemon(daemonState.value));
    effect(() => bar.setNodeStates(nodeStates.value));
    void daemonCommands.versionInfo().then((v) => bar.setRequiredEngine(v.requiredDaemonVersion), () => {});
    void daemonCommands.nodeStates().then((list) => list.forEach((s) => controller.applyNodeState(s)), () => {});
    void listen<NodeState>('node:state', ({ payload }) => controller.applyNodeState(payload));
    void controller.pollDaemon();
    setInterval(() => void controller.pollDaemon(), POLL_MS);
  }

  return { statusBar: bar, controller, refreshTotals, start };
}
