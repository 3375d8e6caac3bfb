// The commands of the local daemon and of the nodes' links.
import { call } from './call';
import { sessionsFromWire, type WireSessionInfo } from './project_keys';

// One node's connection as the native side reports it.
export interface NodeState {
  nodeId: string;
  status: string;
  lastSeen: number | null;
  daemonVersion: string | null;
  system: unknown;
  attempt?: number;
}

// A peer of a node's overlay link.
export interface PeerStatus {
  id: string;
  connType: string;
  rttMs: number | null;
  ip: string | null;
  port: number | null;
  relayUrl: string | null;
}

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
  // The local daemon's alive sessions, whichever project or window they belong to.
  liveSessions: number;
}

export const daemonCommands = {
  status: () => call<DaemonStatus>('daemon_status'),
  restart: () => call<{ running: boolean; sessionCount: number }>('daemon_restart'),
  versionInfo: () => call<DaemonVersionInfo>('daemon_version_info'),
  sessions: () => call<WireSessionInfo[]>('daemon_sessions').then(sessionsFromWire),
  nodeStates: () => call<NodeState[]>('node_states'),
  peers: (node: string) => call<PeerStatus[]>('daemon_peers', { node }),
  deviceId: () => call<string>('daemon_device_id'),
};
