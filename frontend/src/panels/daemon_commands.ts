// The daemon commands the status bar and its dialogs use.
import { call, type SessionInfo } from '../commands';
import type { NodeState } from './node_states';

export interface DaemonStatus {
  running: boolean;
  sessionCount: number;
  pid: number | null;
  startedAt: number | null;
}

export interface DaemonVersionInfo {
  running: boolean;
  matches: boolean;
  daemonVersion: string | null;
  requiredDaemonVersion: string;
}

export const daemonCommands = {
  status: () => call<DaemonStatus>('daemon_status'),
  restart: () => call<{ running: boolean; sessionCount: number }>('daemon_restart'),
  versionInfo: () => call<DaemonVersionInfo>('daemon_version_info'),
  sessions: () => call<SessionInfo[]>('daemon_sessions'),
  nodeStates: () => call<NodeState[]>('node_states'),
};
