// The terminal's native commands, each sending absent optional arguments as null.
import { call } from './call';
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

export interface PtyStats {
  cpu: number | null;
  memoryBytes: number | null;
}

export const ptyCommands = {
  spawn: (args: Record<string, unknown>) => call<null>('pty_spawn', args),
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
