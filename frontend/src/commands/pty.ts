// The terminal's native commands, each sending absent optional arguments as null.
import { call } from './call';
import { spawnArgsToWire } from './project_keys';
import type { PtyRef } from './records';

export interface PtySpawned {
  id: PtyRef;
  pid: number | null;
  // The session was running already: this spawn attached to it.
  reused: boolean;
  epoch: string | null;
  reset: boolean;
  droppedBytes: number;
  fromOffset: number;
}

// A spawn or attach; `onData` is the binding's output channel, and the result
// comes as a pty:spawn_result event carrying `spawnToken`.
export interface PtySpawnRequest {
  cols: number;
  rows: number;
  cwd?: string;
  onData: unknown;
  uuid?: string;
  kind?: string;
  execCmd?: string;
  sshUser?: string;
  sshHost?: string;
  projectId?: string;
  wingId?: string;
  sinceOffset?: number;
  ringBytes?: number;
  nodeId?: string;
  spawnToken: string;
}

export interface PtyStats {
  cpu: number | null;
  memoryBytes: number | null;
}

export const ptyCommands = {
  spawn: (request: PtySpawnRequest) => call<null>('pty_spawn', spawnArgsToWire(request)),
  write: (id: PtyRef, data: string, nodeId?: string) => call<null>('pty_write', { id, data, nodeId }),
  // `channel` is the binding's output channel; `parsed` its bytes parsed in all.
  outputParsed: (channel: unknown, parsed: number) => call<null>('pty_output_parsed', { onData: channel, parsed }),
  resize: (id: PtyRef, cols: number, rows: number, nodeId?: string) => call<null>('pty_resize', { id, cols, rows, nodeId }),
  interrupt: (id: PtyRef, nodeId?: string) => call<null>('pty_interrupt', { id, nodeId }),
  kill: (id: PtyRef, nodeId?: string) => call<null>('pty_kill', { id, nodeId }),
  takeWrite: (id: PtyRef, nodeId?: string) => call<null>('pty_take_write', { id, nodeId }),
  foreground: (id: PtyRef) => call<string | null>('pty_foreground', { id }),
  stats: (id: PtyRef, nodeId?: string) => call<PtyStats | null>('pty_stats', { id, nodeId }),
  stageImage: (dataB64: string, ext: string, nodeId?: string) => call<string>('stage_image', { dataB64, ext, nodeId }),
};
