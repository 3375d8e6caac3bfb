// The fake daemon's terminal sessions: a ring of output per session, replay
// from an offset, the spawn outcome as an event, input echo, sizes, the writer
// role, statistics and the clipboard.
import type { Handler } from './config';

export interface FakeSession {
  uuid: string;
  epoch: string;
  // Total bytes the session has written; the ring holds the last ones.
  written: number;
  ring: Uint8Array;
  ringBytes: number;
  pid: number;
  channels: number[];
  size: { cols: number; rows: number };
  writer: number | null;
  echo: boolean;
  alive: boolean;
}

export interface PtyInit {
  epoch?: string;
  ringBytes?: number;
  // Output bytes reach the channel before the spawn outcome.
  bytesBeforeResult?: boolean;
  stats?: { cpu: number; memoryBytes: number } | null;
  foreground?: string | null;
  clipboardText?: string | null;
  clipboardImage?: { width: number; height: number; rgba: string } | null;
  // Spawn answers with this error instead of a session.
  spawnError?: string;
  // Spawn never sends its outcome.
  spawnSilent?: boolean;
  // Spawn sends its outcome only when the test calls pty.releaseSpawns().
  spawnHeld?: boolean;
  // The new session's program ends at once, with this status (null: none
  // comes), and its end reaches the page before the spawn outcome.
  endsBeforeResult?: number | null;
  // The daemon stops right after it started the new session, and the
  // session's loss reaches the page before the spawn outcome.
  lostBeforeResult?: boolean;
  selfSink?: number | null;
}

interface Wires {
  // Output bytes, or a notice ({attached: ...}) as the native side sends it.
  deliver(channel: number, message: unknown): void;
  emit(name: string, payload: unknown): void;
}

const encoder = new TextEncoder();
let wires: Wires = { deliver: () => {}, emit: () => {} };

// The outcomes of spawns made while `spawnHeld`, in the order they were asked.
const heldSpawns: Array<() => void> = [];

export const pty = {
  init: {} as PtyInit,
  epoch: 'epoch-1',
  sessions: new Map<string, FakeSession>(),
  clipboardText: null as string | null,
  clipboardImage: null as PtyInit['clipboardImage'],
  written: [] as Array<{ id: unknown; data: string }>,
  // Each channel's parse reports, the totals in the order they came.
  parsed: new Map<number, number[]>(),
  nextPid: 4242,

  configure(init: PtyInit, w: Wires): void {
    this.init = init;
    wires = w;
    this.epoch = init.epoch ?? 'epoch-1';
    this.clipboardText = init.clipboardText ?? null;
    this.clipboardImage = init.clipboardImage ?? null;
  },

  // The session writes output; every bound channel receives it.
  output(uuid: string, data: string | Uint8Array): void {
    const s = this.sessions.get(uuid);
    if (!s) throw new Error(`no session ${uuid}`);
    const bytes = typeof data === 'string' ? encoder.encode(data) : data;
    const joined = new Uint8Array(s.ring.length + bytes.length);
    joined.set(s.ring);
    joined.set(bytes, s.ring.length);
    s.ring = joined.length > s.ringBytes ? joined.slice(joined.length - s.ringBytes) : joined;
    s.written += bytes.length;
    for (const ch of s.channels) wires.deliver(ch, bytes);
  },

  // The daemon restarts: a new epoch and no sessions.
  restartDaemon(epoch: string): void {
    this.epoch = epoch;
    this.sessions.clear();
  },

  // The daemon stops: the page hears that each of its live sessions ended
  // with it (of `epoch` when given, else the daemon's own), as the client
  // tells it, and the next daemon, of `nextEpoch`, has none.
  loseDaemon(nextEpoch: string, epoch?: string): void {
    const lostEpoch = epoch ?? this.epoch;
    for (const s of [...this.sessions.values()]) {
      if (!s.alive) continue;
      s.alive = false;
      wires.emit('pty:lost', { id: s.uuid, epoch: lostEpoch });
      wires.emit('pty:exit', s.uuid);
    }
    this.restartDaemon(nextEpoch);
  },

  // With a status, its event comes first, as the client sends them, with
  // the time the client heard the end (now, unless `endedAt` says).
  exit(uuid: string, code?: number, endedAt?: number): void {
    const s = this.sessions.get(uuid);
    if (s) s.alive = false;
    if (code !== undefined) wires.emit('pty:exit-status', { id: uuid, code, endedAt: endedAt ?? Date.now() });
    wires.emit('pty:exit', uuid);
  },

  releaseSpawns(): void {
    for (const answer of heldSpawns.splice(0)) answer();
  },

  writerChange(uuid: string, writer: number | null, self: number | null): void {
    const s = this.sessions.get(uuid);
    if (s) s.writer = writer;
    wires.emit('pty:writer', { uuid, writer, self });
  },
};

function channelId(value: unknown): number {
  const m = /^__CHANNEL__:(\d+)$/.exec(String(value));
  if (!m) throw 'invalid channel';
  return Number(m[1]);
}

function spawn(args: Record<string, any>): void {
  const token = args.spawnToken as string;
  if (pty.init.spawnSilent) return;
  if (pty.init.spawnError !== undefined) {
    queueMicrotask(() => wires.emit('pty:spawn_result', { token, spawned: null, error: pty.init.spawnError }));
    return;
  }
  const ch = channelId(args.onData);
  const uuid = String(args.uuid);
  let s = pty.sessions.get(uuid);
  let reused = true;
  if (!s || !s.alive) {
    reused = false;
    s = {
      uuid, epoch: pty.epoch, written: 0, ring: new Uint8Array(0), ringBytes: pty.init.ringBytes ?? 1 << 20,
      pid: pty.nextPid++, channels: [], size: { cols: args.cols, rows: args.rows }, writer: null, echo: true, alive: true,
    };
    pty.sessions.set(uuid, s);
  }
  const since = Number(args.sinceOffset ?? 0);
  const ringStart = s.written - s.ring.length;
  const reset = since > s.written;
  const from = reset ? ringStart : Math.max(since, ringStart);
  const droppedBytes = reset ? ringStart : Math.max(0, ringStart - since);
  const replay = s.ring.slice(from - ringStart);
  const spawned = { id: uuid, pid: s.pid, epoch: s.epoch, reset, droppedBytes, fromOffset: from, reused };
  s.channels.push(ch);
  const session = s;
  const sendResult = () => wires.emit('pty:spawn_result', { token, spawned, error: null });
  const sendReplay = () => {
    // As the native side does for an attach: the notice, then its replay.
    if (reused) {
      wires.deliver(ch, {
        attached: { fromOffset: from, toOffset: session.written, droppedBytes, reset, resumed: false },
      });
    }
    if (replay.length > 0) wires.deliver(ch, replay);
    if (!reused && args.execCmd) pty.output(session.uuid, `$ ${String(args.execCmd).replace(/\r$/, '')}\r\n`);
  };
  const answer = () => {
    if (pty.init.lostBeforeResult && !reused) {
      sendReplay();
      session.alive = false;
      wires.emit('pty:lost', { id: session.uuid, epoch: session.epoch });
      wires.emit('pty:exit', session.uuid);
      sendResult();
    } else if (pty.init.endsBeforeResult !== undefined && !reused) {
      sendReplay();
      pty.output(session.uuid, 'sh: 1: exec: claude: not found\r\n');
      pty.exit(session.uuid, pty.init.endsBeforeResult ?? undefined);
      sendResult();
    } else if (pty.init.bytesBeforeResult) {
      sendReplay();
      sendResult();
    } else {
      sendResult();
      sendReplay();
    }
  };
  if (pty.init.spawnHeld) heldSpawns.push(answer);
  else queueMicrotask(answer);
}

export const ptyCommands: Record<string, Handler> = {
  pty_spawn: (_s, a) => (spawn(a), null),
  pty_output_parsed: (_s, a) => {
    const ch = channelId(a.onData);
    const totals = pty.parsed.get(ch) ?? [];
    totals.push(Number(a.parsed));
    pty.parsed.set(ch, totals);
    return null;
  },
  pty_write: (_s, a) => {
    pty.written.push({ id: a.id, data: a.data });
    const session = pty.sessions.get(String(a.id));
    if (session?.echo) pty.output(session.uuid, a.data === '\r' ? '\r\n' : a.data);
    return null;
  },
  pty_resize: (_s, a) => {
    const session = pty.sessions.get(String(a.id));
    if (session) session.size = { cols: a.cols, rows: a.rows };
    return null;
  },
  pty_kill: (s, a) => {
    const session = pty.sessions.get(String(a.id));
    if (session) session.alive = false;
    for (const listed of s.sessions) if (listed.uuid === String(a.id)) listed.alive = false;
    return null;
  },
  pty_interrupt: () => null,
  pty_foreground: () => pty.init.foreground ?? null,
  pty_stats: () => (pty.init.stats === undefined ? null : pty.init.stats),
  pty_take_write: (_s, a) => {
    const self = pty.init.selfSink ?? 7;
    queueMicrotask(() => pty.writerChange(String(a.id), self, self));
    return null;
  },
  stage_image: () => '/tmp/quarn-paste-1.png',
  'plugin:clipboard-manager|read_text': () => {
    if (pty.clipboardText === null) throw 'The clipboard contents were not available in the requested format';
    return pty.clipboardText;
  },
  'plugin:clipboard-manager|write_text': (_s, a) => ((pty.clipboardText = a.text), null),
  'plugin:clipboard-manager|read_image': () => pty.clipboardImage ?? null,
};
