// The page-wide view of the local daemon and of every node's connection.
import { signal } from '@preact/signals-core';
import type { NodeState } from '../commands';

export type DaemonState = 'active' | 'restarting' | 'stopped';

export const daemonState = signal<DaemonState>('stopped');
export const nodeStates = signal<Record<string, NodeState>>({});

export function setNodeState(state: NodeState): void {
  nodeStates.value = { ...nodeStates.value, [state.nodeId]: state };
}

export function removeNodeState(nodeId: string): void {
  if (!(nodeId in nodeStates.value)) return;
  const next = { ...nodeStates.value };
  delete next[nodeId];
  nodeStates.value = next;
}

export function nodeIsDown(status: string): boolean {
  return status !== 'online' && status !== 'versionMismatch';
}
