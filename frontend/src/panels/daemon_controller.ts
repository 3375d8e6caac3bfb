// Polls the local daemon, restarts it on request, offers an engine update and
// applies every node state the native side announces.
import { dialog } from '@bridge';
import type { SessionInfo } from '../commands';
import { daemonCommands, type NodeState } from '../commands';
import { daemonState, nodeIsDown, nodeStates, removeNodeState, setNodeState } from '../state/node_states';
import { localNodeLabel } from './node_texts';
import type { StatusBar } from './status_bar';
import { showFailure } from '../kit/toast';
import { ignoreFailure } from '../util/ignore_failure';

export interface LiveTerminalNode {
  getNodeId(): string | undefined;
  setNodeDown(down: boolean, lastSeen: number | null): void;
  reattach(): void;
  // Its session is about to be ended by the page.
  sessionEndRequested(): void;
}

export interface DaemonControllerDeps {
  statusBar(): StatusBar | null;
  refreshTotals(): void;
  liveSessions(): Map<string, LiveTerminalNode>;
  setSessionsCache(list: SessionInfo[]): void;
}

const plural = (n: number) => (n === 1 ? 'feather' : 'feathers');

export class DaemonController {
  private restarting = false;
  private offering = false;

  constructor(private readonly d: DaemonControllerDeps) {}

  async pollDaemon(): Promise<void> {
    if (this.restarting || document.hidden) return;
    try {
      this.d.setSessionsCache(await daemonCommands.sessions());
      daemonState.value = 'active';
    } catch {
      this.d.setSessionsCache([]);
      daemonState.value = 'stopped';
    }
    this.d.refreshTotals();
  }

  async restartQuarnd(): Promise<void> {
    if (this.restarting) return;
    this.restarting = true;
    try {
      const status = await ignoreFailure(daemonCommands.status(), 'daemon_status counts 0 sessions when it fails', null);
      const n = status?.sessionCount ?? 0;
      const question = dialog.confirm(
        `This closes ${n} running ${plural(n)} — every ssh / claude / shell ${localNodeLabel} owns will be terminated.`,
        { title: `Restart ${localNodeLabel}?`, kind: 'warning', okLabel: 'Restart', cancelLabel: 'Cancel' },
      );
      const ok = await showFailure(question, false);
      if (ok) await this.performDaemonRestart();
    } finally {
      this.restarting = false;
    }
  }

  async performDaemonRestart(): Promise<void> {
    daemonState.value = 'restarting';
    for (const t of this.d.liveSessions().values()) {
      const node = t.getNodeId();
      if (!node || node === 'local') t.sessionEndRequested();
    }
    try {
      const r = await daemonCommands.restart();
      daemonState.value = r.running ? 'active' : 'stopped';
      this.d.statusBar()?.setTotal(r.sessionCount);
    } catch {
      daemonState.value = 'stopped';
    }
  }

  async refreshLocalVersionState(): Promise<void> {
    const info = await ignoreFailure(daemonCommands.versionInfo(), 'a failed daemon_version_info leaves the node states unchanged', null);
    if (!info?.running) return;
    if (info.matches) return removeNodeState('local');
    setNodeState({
      nodeId: 'local',
      status: 'versionMismatch',
      lastSeen: nodeStates.value.local?.lastSeen ?? Date.now(),
      daemonVersion: info.daemonVersion,
      system: nodeStates.value.local?.system ?? null,
    });
  }

  async offerEngineUpdate(): Promise<void> {
    if (this.offering || this.restarting) return;
    this.offering = true;
    try {
      const info = await ignoreFailure(daemonCommands.versionInfo(), 'a failed daemon_version_info ends the offer silently', null);
      if (!info || info.matches || !info.running) return;
      // What the restart ends: every alive session of this machine's daemon.
      const live = info.liveSessions;
      const question = dialog.confirm(
        `The terminal engine (quarnd) needs updating: it's running v${info.daemonVersion ?? '?'}, but this app requires engine v${info.requiredDaemonVersion}. Updating restarts the engine and closes ${live} running ${plural(live)}.`,
        { title: 'Update terminal engine?', kind: 'warning', okLabel: 'Update now', cancelLabel: 'Later' },
      );
      const ok = await showFailure(question, false);
      if (!ok) return;
      this.restarting = true;
      try {
        await this.performDaemonRestart();
        await this.refreshLocalVersionState();
      } finally {
        this.restarting = false;
      }
    } finally {
      this.offering = false;
    }
  }

  applyNodeState(state: NodeState): void {
    const before = nodeStates.value[state.nodeId];
    const wasDown = before !== undefined && before.status !== 'online';
    setNodeState(state);
    if (state.nodeId === 'local' && state.status === 'versionMismatch') void this.offerEngineUpdate();
    const down = nodeIsDown(state.status);
    // The local daemon's terminals end with it, each saying so in its own
    // window; none is covered or bound again behind its user's back. The
    // status bar follows the daemon's connection at once.
    if (state.nodeId === 'local') {
      if (state.status === 'offline') daemonState.value = 'stopped';
      else if (state.status === 'online' && wasDown) void this.pollDaemon();
      return;
    }
    for (const t of this.d.liveSessions().values()) {
      if (t.getNodeId() !== state.nodeId) continue;
      t.setNodeDown(down, state.lastSeen);
      if (state.status === 'online' && wasDown) t.reattach();
    }
  }
}
