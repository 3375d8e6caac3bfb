// Starts or attaches a session and waits for its outcome, matched by a token.
import { Channel, listen } from '@bridge';
import { ptyCommands, type PtySpawned, type PtySpawnRequest } from '../commands';

export const SPAWN_TIMEOUT_MS = 20_000;

// What the native side says of an attach, just before the replay it
// announces: the replay is the next toOffset - fromOffset bytes. `resumed`
// marks the catch-up after a pause for a page that fell behind.
export interface AttachedNotice {
  fromOffset: number;
  toOffset: number;
  droppedBytes: number;
  reset: boolean;
  resumed: boolean;
}

// What the native side says when a catch-up has had no answer for `ms`
// and is asked for again.
export interface WaitingNotice {
  ms: number;
}

// What the native side says when the session's input queue had no room for
// the last `bytes` typed or pasted: its program is not reading.
export interface InputRefusedNotice {
  bytes: number;
}

// The request's fields, but for the output channel and the token, which
// spawnTerminal makes itself.
export interface SpawnArgs extends Omit<PtySpawnRequest, 'onData' | 'spawnToken'> {
  onData(bytes: Uint8Array): void;
  onAttached(notice: AttachedNotice): void;
  onWaiting?(notice: WaitingNotice): void;
  onInputRefused?(notice: InputRefusedNotice): void;
  // The binding's output channel, the name its parse reports go under.
  onChannel?(channel: unknown): void;
}

interface SpawnResultEvent {
  token: string;
  spawned: PtySpawned | null;
  error: string | null;
}

// Fails with one text. The channel stays open after the call ends, so late
// bytes still reach the emulator.
export function spawnTerminal(a: SpawnArgs): Promise<PtySpawned> {
  const channel = new Channel<unknown>((m) => {
    if (m instanceof Uint8Array) return a.onData(m);
    const message = m as { attached?: AttachedNotice; waiting?: WaitingNotice; inputRefused?: InputRefusedNotice } | null;
    if (message?.attached) return a.onAttached(message.attached);
    if (message?.waiting) return a.onWaiting?.(message.waiting);
    if (message?.inputRefused) return a.onInputRefused?.(message.inputRefused);
    a.onData(new Uint8Array(m as ArrayLike<number>));
  });
  a.onChannel?.(channel);
  const token = crypto.randomUUID();
  return new Promise((resolve, reject) => {
    let ended = false;
    let unlisten: (() => void) | null = null;
    const finish = (fn: () => void) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      unlisten?.();
      fn();
    };
    const timer = setTimeout(() => finish(() => reject('spawn timed out')), SPAWN_TIMEOUT_MS);
    listen<SpawnResultEvent>('pty:spawn_result', ({ payload }) => {
      if (!payload || payload.token !== token) return;
      if (payload.spawned === null || payload.spawned === undefined) finish(() => reject(payload.error ?? 'spawn failed'));
      else finish(() => resolve(payload.spawned as PtySpawned));
    })
      .then((un) => {
        if (ended) return un();
        unlisten = un;
        return ptyCommands
          .spawn({
            cols: a.cols,
            rows: a.rows,
            cwd: a.cwd,
            onData: channel,
            uuid: a.uuid,
            kind: a.kind,
            execCmd: a.execCmd,
            sshUser: a.sshUser,
            sshHost: a.sshHost,
            projectId: a.projectId,
            wingId: a.wingId,
            sinceOffset: a.sinceOffset,
            ringBytes: a.ringBytes,
            nodeId: a.nodeId,
            spawnToken: token,
          })
          .then(() => {});
      })
      .catch((err) => finish(() => reject(String(err))));
  });
}
