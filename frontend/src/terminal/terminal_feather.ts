// One terminal feather: the emulator in a feather window, bound to a session.
import type { FitAddon } from '@xterm/addon-fit';
import type { Terminal } from '@xterm/xterm';
import { dialog, listen } from '@bridge';
import type { FeatherHandle } from '../state/canvas_types';
import type { PtyRef } from '../commands';
import { ConnectOverlay } from './connect_overlay';
import { createEmulator, DEFAULT_FONT_SIZE, DEFAULT_TERMINAL_FONT } from './emulator';
import * as input from './input';
import { TerminalPainter } from './painter';
import { OutputAcks } from './output_acks';
import { ptyCommands, type PtyStats } from '../commands';
import { showFailure } from '../kit/toast';
import { ignoreFailure } from '../util/ignore_failure';
import { ReplayGuard } from './replay_guard';
import { SearchOverlay } from './search_overlay';
import { spawnTerminal, type AttachedNotice, type WaitingNotice } from './spawn';
import { paintAtOnce } from './paint_at_once';
import { StatsBadge } from './stats_badge';
import { WriterControl, type WriterPayload } from './writer_control';

const POLL_MS = 1_500;
const MIN_FONT = 8;
const MAX_FONT = 32;
// A session that fails this soon after it was bound (a launcher whose
// program is missing) keeps its window, so what it printed can be read.
export const EARLY_FAILURE_MS = 5_000;
// Ends of other sessions heard while a spawn waits for its answer, kept until
// it is known whose they are.
const EARLY_ENDS_KEPT = 16;

// How a session ended: its status when one came, and, when it ended
// because its daemon stopped, that daemon's epoch (null when unknown).
interface SessionEnd {
  status: number | null;
  // When the native side heard the end (milliseconds since 1970), if it said.
  endedAt: number | null;
  lost: { epoch: string | null } | null;
}

interface EndWatch {
  unlisten(): void;
  bindTo(id: PtyRef): void;
  endedEarly(): SessionEnd | undefined;
}


// What a terminal uses of its feather window.
export type TerminalHandle = Pick<
  FeatherHandle,
  'root' | 'body' | 'actions' | 'setTitle' | 'setCloseGuard' | 'onClose' | 'onFocus' | 'close'
>;

export interface TerminalOptions {
  label?: string;
  cwd?: string;
  fontFamily?: string;
  fontSize?: number;
  uuid: string;
  kind: string;
  sshUser?: string;
  sshHost?: string;
  projectId?: string;
  wingId?: string;
  nodeId?: string;
  nodeName?: string;
  epoch?: string;
  lastOffset?: number;
  coldStartReplay?: boolean;
  initialInput?: string;
  conptySideloaded?: boolean;
  onState?(state: { label: string; busy: boolean }): void;
  // Whether another window of the page shows this terminal's session, which
  // then outlives this window.
  shownElsewhere?(): boolean;
}

export interface TerminalSavedState {
  fontFamily: string;
  fontSize: number;
  lastCommand?: string;
  pid: number | null;
  epoch?: string;
  lastOffset?: number;
}

// What reaches a binding, in order: output bytes, and the native side's
// notice of each attach.
type Incoming = { bytes: Uint8Array } | { attached: AttachedNotice } | { waiting: WaitingNotice };

// One spawn or attach of the session. Its output is not queued here beyond
// what the native side lets through before it pauses (its credit), so the
// emulator is handed everything at once.
interface Binding {
  applied: boolean;
  pending: Incoming[];
  acks: OutputAcks | null;
  // Bytes still to come of the replay the last attach announced.
  replayLeft: number;
}

const CANCEL = '\x18';
// Closing ends the session when it can; the window goes in any case.
const KILL_LOST = 'a kill that fails leaves nothing to do';
// What the emulator parses at a time: under 10 ms of output on a calm
// machine. Smaller slices cost intake (measured: a quarter at 16 KiB), since
// the emulator rests a clamped timer between its runs of parsing.
export const WRITE_SLICE = 128 * 1024;

export function truncationNotice(droppedBytes: number): string {
  return `\r\n\x1b[2m-- history truncated (${Math.ceil(droppedBytes / 1024)} KiB dropped while disconnected) --\x1b[0m\r\n`;
}

export function waitingNotice(ms: number): string {
  return `\r\n\x1b[2m-- no answer from the session for ${Math.round(ms / 1000)} s; asking again --\x1b[0m\r\n`;
}

export function exitNotice(code: number): string {
  return `\r\n\x1b[2m-- the session ended with status ${code} --\x1b[0m\r\n`;
}

export const LOST_NOTICE = '\r\n\x1b[2m-- the session ended: the session daemon stopped --\x1b[0m\r\n';

export class TerminalFeather {
  readonly term: Terminal;
  private readonly fit: FitAddon;
  private readonly transport: {
    ptyId: PtyRef | null;
    pid: number | null;
    lastEpoch?: string;
    lastOffset?: number;
    coldStartReplay: boolean;
    firstByteSeen: boolean;
    connectFailed: boolean;
    exitUnlisten: (() => void) | null;
    writerUnlisten: (() => void) | null;
    pollTimer: ReturnType<typeof setInterval> | null;
  };
  private baseTitle: string;
  private readOnly = false;
  private disposed = false;
  private fontFamily: string;
  private fontSize: number;
  private foregroundCmd: string | null = null;
  private lastCommand: string | null = null;
  private stats: PtyStats | null = null;
  private readonly badge = new StatsBadge();
  private readonly overlay: ConnectOverlay;
  private readonly writer: WriterControl;
  private readonly painter: TerminalPainter;
  readonly searchOverlay: SearchOverlay;
  private readonly sizeObserver: ResizeObserver;
  private firstChunkDrawn = false;
  private unparsed = 0;
  // When this feather's spawn last started the session itself; none while
  // it only attached to one that ran before (a restored feather), whose
  // start it never saw.
  private sessionStartedAt: number | null = null;
  // The page itself is ending the session (a restart of its daemon), so
  // its end closes the window whatever its status.
  private endRequested = false;
  private readonly replayGuard: ReplayGuard;
  private readonly inputQueue = new input.InputQueue();
  private readonly startingInput = new input.StartingInput();
  private readonly inputRefused = new input.InputRefusedToast();
  private readonly inputCtx: input.InputContext;

  constructor(
    private readonly handle: TerminalHandle,
    private readonly o: TerminalOptions,
  ) {
    this.transport = {
      ptyId: null,
      pid: null,
      lastEpoch: o.epoch,
      lastOffset: o.lastOffset,
      coldStartReplay: o.coldStartReplay ?? false,
      firstByteSeen: false,
      connectFailed: false,
      exitUnlisten: null,
      writerUnlisten: null,
      pollTimer: null,
    };
    this.baseTitle = o.label ?? 'zsh';
    this.fontFamily = o.fontFamily ?? DEFAULT_TERMINAL_FONT;
    this.fontSize = o.fontSize ?? DEFAULT_FONT_SIZE;

    const emu = createEmulator(this.fontFamily, this.fontSize, o.conptySideloaded);
    this.term = emu.term;
    this.fit = emu.fit;
    this.replayGuard = new ReplayGuard(this.term);

    this.writer = new WriterControl(
      handle.body,
      () => this.disposed,
      () => {
        const id = this.transport.ptyId;
        if (id !== null) void ignoreFailure(ptyCommands.takeWrite(id, o.nodeId), 'the writer changes only through pty:writer');
      },
      (ro) => (this.readOnly = ro),
    );
    this.overlay = new ConnectOverlay(
      handle.body,
      handle.root,
      o.nodeName ?? o.nodeId ?? '',
      () => this.isRemote && !this.disposed,
      () => {
        this.transport.firstByteSeen = false;
        // An ended bar that gave way leaves its rows to the emulator.
        this.refit();
        void this.start();
        this.term.focus();
      },
    );
    this.painter = new TerminalPainter({
      term: this.term,
      fit: this.fit,
      webFonts: emu.webFonts,
      root: handle.root,
      body: handle.body,
      nodeId: o.nodeId,
      disposed: () => this.disposed,
      ptyId: () => this.transport.ptyId,
      fontFamily: () => this.fontFamily,
    });

    handle.body.classList.add('term-body');
    this.term.open(handle.body);
    this.refit();
    this.redraw();
    void this.painter.reflowWhenFontReady();
    this.searchOverlay = new SearchOverlay(handle.root, emu.search, this.term);
    this.writer.mount(handle.actions);
    handle.actions.append(this.badge.element);

    const inputCtx: input.InputContext = {
      nodeId: o.nodeId,
      queue: this.inputQueue,
      starting: this.startingInput,
      inputRefused: () => this.inputRefused.show(),
      ptyId: () => this.transport.ptyId,
      readOnly: () => this.readOnly,
      nodeDown: () => this.overlay.nodeDown,
      connectFailed: () => this.transport.connectFailed,
      showWriterHint: () => this.writer.showWriterHint(),
    };
    this.inputCtx = inputCtx;
    this.term.onData((text) => {
      if (!this.replayGuard.passes()) return;
      input.sendInput(inputCtx, text);
    });

    const pasteCtx: input.PasteContext = {
      term: this.term,
      nodeId: o.nodeId,
      queue: this.inputQueue,
      ptyId: () => this.transport.ptyId,
      isRemote: () => this.isRemote,
      canSendInput: () => this.canSendInput(),
    };
    const keyCtx: input.KeyContext = {
      term: this.term,
      nodeId: o.nodeId,
      searchOverlay: this.searchOverlay,
      ptyId: () => this.transport.ptyId,
      isRemote: () => this.isRemote,
      fontSize: () => this.fontSize,
      setFontSize: (s) => this.setFontSize(s),
      copySelection: () => void input.copySelection(this.term),
      pasteFromClipboard: () => void input.pasteFromClipboard(pasteCtx),
      pasteRemoteCtrlV: () => void input.pasteRemoteCtrlV(pasteCtx),
      nudgeRepaint: () => void this.painter.nudgeConptyRepaint(),
      feed: (text) => this.term.input(text, true),
    };
    this.term.attachCustomKeyEventHandler((e) => input.handleTerminalKey(keyCtx, e));
    handle.body.addEventListener(
      'wheel',
      (e) => {
        const step = input.wheelFontStep(e);
        if (step !== 0) this.setFontSize(this.fontSize + step);
      },
      { passive: false },
    );
    this.term.onTitleChange((title) => {
      const t = title.trim();
      if (t === '') return;
      this.baseTitle = t;
      this.publishState();
    });
    this.term.onResize(() => this.updateHeader());
    this.publishState();
    this.sizeObserver = new ResizeObserver((entries) => {
      const last = entries[entries.length - 1];
      if (!last || last.contentRect.width <= 0 || last.contentRect.height <= 0) return;
      this.refit();
      if (this.term.rows > 0) this.term.refresh(0, this.term.rows - 1);
      this.redraw();
    });
    this.sizeObserver.observe(handle.body);
    handle.setCloseGuard(() => this.confirmClose());
    handle.onClose(() => this.dispose());
    handle.onFocus(() => this.term.focus());
    this.term.focus();
    void this.start(o.cwd);
  }

  get label(): string {
    return this.foregroundCmd ?? this.baseTitle;
  }

  get isRemote(): boolean {
    return !!this.o.nodeId && this.o.nodeId !== 'local';
  }

  getNodeId(): string | undefined {
    return this.o.nodeId;
  }

  ptyId(): PtyRef | null {
    return this.transport.ptyId;
  }

  publishState(): void {
    this.updateHeader();
    this.o.onState?.({ label: this.label, busy: this.foregroundCmd !== null });
  }

  updateHeader(): void {
    this.handle.setTitle(`${this.label} [${this.term.cols}x${this.term.rows}]`);
  }

  getState(): TerminalSavedState {
    const s: TerminalSavedState = {
      fontFamily: this.fontFamily,
      fontSize: this.fontSize,
      pid: this.transport.pid,
      epoch: this.transport.lastEpoch,
      lastOffset: this.transport.lastOffset,
    };
    if (this.lastCommand !== null) s.lastCommand = this.lastCommand;
    return s;
  }

  getStats(): PtyStats | null {
    return this.stats;
  }

  async confirmClose(): Promise<boolean> {
    if (this.foregroundCmd === null) return true;
    const question = dialog.confirm(`"${this.foregroundCmd}" is still running. Close this terminal?`, {
      title: 'Close terminal?',
      kind: 'warning',
      okLabel: 'Close',
      cancelLabel: 'Cancel',
    });
    return showFailure(question, false);
  }

  canSendInput(): boolean {
    return (
      this.transport.ptyId !== null && !this.readOnly && !this.overlay.nodeDown && !this.transport.connectFailed
    );
  }

  setFontSize(size: number): void {
    const next = Math.min(MAX_FONT, Math.max(MIN_FONT, size));
    if (next === this.fontSize) return;
    this.fontSize = next;
    this.term.options.fontSize = next;
    this.refit();
    this.publishState();
  }

  refit(): void {
    this.painter.refit();
  }

  redraw(): void {
    this.painter.redraw();
  }

  setNodeDown(down: boolean, lastSeen: number | null): void {
    if (this.disposed) return;
    this.overlay.setNodeDown(down, lastSeen);
  }

  private endSubscriptions(): void {
    this.transport.exitUnlisten?.();
    this.transport.writerUnlisten?.();
    this.transport.exitUnlisten = this.transport.writerUnlisten = null;
  }

  reattach(): void {
    if (this.disposed) return;
    this.endSubscriptions();
    void this.start();
  }

  // What arrives before its binding's result waits for it, so a reset
  // cannot wipe it and the offset counts each byte once.
  private onIncoming(binding: Binding, item: Incoming): void {
    if (this.disposed) return;
    if ('bytes' in item && !this.transport.firstByteSeen) {
      this.transport.firstByteSeen = true;
      this.overlay.hideConnecting();
    }
    if (!binding.applied) {
      binding.pending.push(item);
      return;
    }
    this.take(binding, item);
  }

  private settle(binding: Binding): void {
    binding.applied = true;
    for (const item of binding.pending.splice(0)) this.take(binding, item);
  }

  private take(binding: Binding, item: Incoming): void {
    if ('attached' in item) this.onAttached(binding, item.attached);
    else if ('waiting' in item) this.write(CANCEL + waitingNotice(item.waiting.ms), true, null);
    else this.feed(binding, item.bytes);
  }

  // Every attach says where the output after it stands, so the offset counts
  // on from there (a spawn that found its session running learns it so).
  // The page's own attach is settled by its outcome; a catch-up after a pause
  // says here what the ring no longer held. A catch-up brings bytes this
  // emulator never parsed, so they are parsed as live output and their
  // queries answered; an attach replays what an earlier page already saw
  // and answered.
  private onAttached(binding: Binding, n: AttachedNotice): void {
    binding.replayLeft = n.resumed ? 0 : Math.max(0, n.toOffset - n.fromOffset);
    this.transport.lastOffset = n.fromOffset;
    if (!n.resumed) return;
    if (n.reset) this.term.reset();
    // CAN first: the skipped bytes may have ended a sequence the emulator
    // is still inside, which would swallow the notice and what follows.
    else if (n.droppedBytes > 0) this.write(CANCEL + truncationNotice(n.droppedBytes), true, null);
  }

  private feed(binding: Binding, bytes: Uint8Array): void {
    this.transport.lastOffset = (this.transport.lastOffset ?? 0) + bytes.length;
    const replayed = Math.min(binding.replayLeft, bytes.length);
    binding.replayLeft -= replayed;
    if (replayed > 0) this.write(replayed === bytes.length ? bytes : bytes.subarray(0, replayed), true, binding);
    if (replayed < bytes.length) this.write(replayed === 0 ? bytes : bytes.subarray(replayed), false, binding);
  }

  // Every write goes through here, so the replay guard knows which one the
  // emulator is parsing. Bytes are decoded by the emulator itself. The
  // emulator parses each write whole before it looks at the clock, so one
  // large write would hold the page (keys, the other terminals, the window)
  // for as long as it takes; in slices it yields every few milliseconds.
  private write(data: Uint8Array | string, replay: boolean, binding: Binding | null): void {
    if (typeof data === 'string' || data.length <= WRITE_SLICE) return this.writeSlice(data, replay, binding);
    for (let at = 0; at < data.length; at += WRITE_SLICE) {
      this.writeSlice(data.subarray(at, at + WRITE_SLICE), replay, binding);
    }
  }

  private writeSlice(data: Uint8Array | string, replay: boolean, binding: Binding | null): void {
    const bytes = typeof data === 'string' ? 0 : data.length;
    this.unparsed += bytes;
    this.replayGuard.written(replay);
    if (replay) return this.term.write(data, () => this.sliceParsed(bytes, binding));
    paintAtOnce(window, () => this.term.write(data, () => this.sliceParsed(bytes, binding)));
  }

  private sliceParsed(bytes: number, binding: Binding | null): void {
    this.replayGuard.parsed();
    this.unparsed -= bytes;
    binding?.acks?.add(bytes, this.unparsed === 0);
    if (!this.firstChunkDrawn) {
      this.firstChunkDrawn = true;
      this.redraw();
    }
    this.painter.scheduleOutputQuietRepaint();
  }

  async start(cwd?: string): Promise<void> {
    this.startingInput.begin();
    let released = false;
    // What was typed while the binding was made goes the moment it is
    // there; a start that fails drops it.
    const release = () => {
      if (released) return;
      released = true;
      const kept = this.startingInput.end();
      if (!this.disposed && this.transport.ptyId !== null) for (const text of kept) input.sendInput(this.inputCtx, text);
    };
    try {
      await this.bind(release, cwd);
    } finally {
      release();
    }
  }

  private async bind(bound: () => void, cwd?: string): Promise<void> {
    const t = this.transport;
    const r = t.coldStartReplay ? 0 : typeof t.lastOffset === 'number' && t.lastOffset > 0 ? t.lastOffset : 0;
    const e0 = t.lastEpoch;
    if (this.isRemote && !t.firstByteSeen) this.overlay.showConnecting(r > 0);
    const binding: Binding = { applied: false, pending: [], acks: null, replayLeft: 0 };
    // A session can end before its spawn's answer reaches the page (a missing
    // program ends at once, and its end does not wait for the answer on the
    // way), so its end is listened for from before the spawn goes out.
    const ends = this.listenForEnd();
    let spawned;
    try {
      spawned = await spawnTerminal({
        cols: this.term.cols,
        rows: this.term.rows,
        cwd,
        onData: (bytes) => this.onIncoming(binding, { bytes }),
        onAttached: (attached) => this.onIncoming(binding, { attached }),
        onWaiting: (waiting) => this.onIncoming(binding, { waiting }),
        onInputRefused: () => this.inputRefused.show(),
        onChannel: (channel) => (binding.acks = new OutputAcks(channel)),
        uuid: this.o.uuid,
        kind: this.o.kind,
        execCmd: this.o.initialInput,
        sshUser: this.o.sshUser,
        sshHost: this.o.sshHost,
        projectId: this.o.projectId,
        wingId: this.o.wingId || undefined,
        sinceOffset: r,
        nodeId: this.o.nodeId,
      });
    } catch (err) {
      void ends.then((watch) => watch.unlisten());
      if (this.disposed) return;
      t.connectFailed = true;
      this.overlay.showConnectError(String(err));
      this.settle(binding);
      return;
    }
    t.connectFailed = false;
    if (this.disposed) {
      void ends.then((watch) => watch.unlisten());
      if (!this.o.shownElsewhere?.()) void ignoreFailure(ptyCommands.kill(spawned.id, this.o.nodeId), KILL_LOST);
      return;
    }
    t.ptyId = spawned.id;
    t.pid = spawned.pid ?? null;
    t.coldStartReplay = false;
    if (!spawned.reused) this.sessionStartedAt = Date.now();
    this.endRequested = false;
    if (this.isRemote) this.overlay.scheduleSafetyNet();
    if (spawned.reset || (r > 0 && (!spawned.epoch || !e0 || spawned.epoch !== e0))) this.term.reset();
    else if (spawned.droppedBytes > 0) this.write(truncationNotice(spawned.droppedBytes), true, null);
    t.lastOffset = spawned.fromOffset ?? 0;
    t.lastEpoch = spawned.epoch ?? undefined;
    this.settle(binding);
    bound();
    this.badge.render(t.pid, this.stats);
    this.publishState();
    this.redraw();

    const watch = await ends;
    watch.bindTo(spawned.id);
    if (this.disposed) watch.unlisten();
    else t.exitUnlisten = watch.unlisten;
    const writerUn = await listen<WriterPayload>('pty:writer', ({ payload }) => {
      if (payload?.uuid === this.o.uuid) this.writer.onWriterChange(payload);
    });
    if (this.disposed) writerUn();
    else t.writerUnlisten = writerUn;

    if (this.o.initialInput && typeof t.ptyId === 'number') {
      this.inputQueue.write(t.ptyId, this.o.initialInput, this.o.nodeId);
    }
    if (t.pollTimer !== null) clearInterval(t.pollTimer);
    t.pollTimer = setInterval(() => void this.poll(), POLL_MS);
    const endedEarly = watch.endedEarly();
    if (endedEarly && !this.disposed && t.ptyId !== null) this.sessionEnded(endedEarly);
  }

  // The daemon this session runs on is about to be restarted by the page.
  sessionEndRequested(): void {
    if (typeof this.transport.ptyId === 'string') this.endRequested = true;
  }

  // Listens for the end of the session a spawn is about to bind. Ends heard
  // before the binding is known are kept (a few: only those of the spawn's
  // own moments) until `bindTo` names it; `endedEarly` then says whether one
  // was its own, with how it ended.
  private listenForEnd(): Promise<EndWatch> {
    let bound: PtyRef | undefined;
    const early: (SessionEnd & { id: unknown })[] = [];
    const statuses = new Map<unknown, { code: number; endedAt: number | null }>();
    const losses = new Map<unknown, string | null>();
    // The status, or the daemon's loss, comes just before the exit; the
    // listeners are added at once.
    const keep = <T>(kept: Map<unknown, T>, id: unknown, value: T) => {
      if (bound !== undefined && id !== bound) return;
      if (kept.size >= EARLY_ENDS_KEPT) kept.clear();
      kept.set(id, value);
    };
    const statusListen = listen<{ id: unknown; code: number; endedAt?: unknown }>('pty:exit-status', ({ payload }) => {
      if (!payload) return;
      const endedAt = typeof payload.endedAt === 'number' && Number.isFinite(payload.endedAt) ? payload.endedAt : null;
      keep(statuses, payload.id, { code: payload.code, endedAt });
    });
    const lostListen = listen<{ id: unknown; epoch?: string | null }>('pty:lost', ({ payload }) => {
      if (payload) keep(losses, payload.id, payload.epoch ?? null);
    });
    const exitListen = listen<unknown>('pty:exit', ({ payload }) => {
      if (this.disposed) return;
      const epoch = losses.get(payload);
      const status = statuses.get(payload);
      const end: SessionEnd = {
        status: status?.code ?? null,
        endedAt: status?.endedAt ?? null,
        lost: epoch === undefined ? null : { epoch },
      };
      statuses.delete(payload);
      losses.delete(payload);
      if (bound === undefined) {
        if (early.length < EARLY_ENDS_KEPT) early.push({ id: payload, ...end });
      } else if (payload === bound) {
        this.sessionEnded(end);
      }
    });
    return Promise.all([statusListen, lostListen, exitListen]).then(([statusUn, lostUn, exitUn]) => ({
      unlisten: () => (statusUn(), lostUn(), exitUn()),
      bindTo: (id) => void (bound = id),
      endedEarly: () => early.find((e) => bound !== undefined && e.id === bound),
    }));
  }

  // A session that ends well, after it ran a while, or because the page
  // ended it closes its window. One that fails soon after its start (a
  // status of -1 too: its output could not be read) keeps it. A status
  // that never came says nothing of a failure. One that ended because its
  // daemon stopped keeps its window too, saying so, with a Retry that
  // starts a new shell when the user asks; the loss of an earlier daemon
  // than the one bound is not this binding's end.
  private sessionEnded(end: SessionEnd): void {
    if (end.lost && !this.endRequested) {
      const bound = this.transport.lastEpoch ?? null;
      if (end.lost.epoch !== null && bound !== null && end.lost.epoch !== bound) return;
      this.unbind();
      this.write(LOST_NOTICE, true, null);
      this.overlay.showSessionLost();
      this.refit();
      this.publishState();
      return;
    }
    const status = end.status;
    // Up to when the end was heard, not when the page got to it: a page busy
    // on a loaded machine handled an ssh that failed at once seconds later,
    // and the window closed with the failure unread.
    const age = this.sessionStartedAt === null ? Infinity : (end.endedAt ?? Date.now()) - this.sessionStartedAt;
    if (status === null || status === 0 || age >= EARLY_FAILURE_MS || this.endRequested) return this.handle.close();
    this.unbind();
    this.write(exitNotice(status), true, null);
    this.publishState();
  }

  // The session has ended but the window stays: nothing is left to type
  // into, and nothing to end when it closes; an in-process terminal's
  // record goes now (its shell has been reaped).
  private unbind(): void {
    this.endSubscriptions();
    if (this.transport.pollTimer !== null) clearInterval(this.transport.pollTimer);
    this.transport.pollTimer = null;
    const id = this.transport.ptyId;
    if (typeof id === 'number') void ignoreFailure(ptyCommands.kill(id, this.o.nodeId), KILL_LOST);
    this.transport.ptyId = null;
    this.foregroundCmd = null;
    // Its process has ended: no chip and no saved record names it.
    this.transport.pid = null;
    this.stats = null;
    this.badge.render(null, null);
  }

  private async poll(): Promise<void> {
    const id = this.transport.ptyId;
    if (id === null || this.disposed || document.hidden || this.handle.root.getClientRects().length === 0) return;
    // Every tick asks; what it finds unchanged touches nothing on the page
    // (the state is published and the badge drawn only on a change).
    const fg = await ignoreFailure(ptyCommands.foreground(id), 'the foreground command stays as it was', undefined);
    if (fg !== undefined && fg !== this.foregroundCmd) {
      this.foregroundCmd = fg;
      if (fg !== null) this.lastCommand = fg;
      this.publishState();
    }
    const still = this.transport.ptyId;
    if (still === null || this.disposed) return;
    const s = await ignoreFailure(ptyCommands.stats(still, this.o.nodeId), 'the badge keeps its last figures', undefined);
    if (s === undefined) return;
    this.stats = s ? { cpu: s.cpu, memoryBytes: s.memoryBytes } : null;
    this.badge.render(this.transport.pid, this.stats);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.painter.dispose();
    this.overlay.hideConnecting();
    this.writer.hideWriterHint();
    this.endSubscriptions();
    if (this.transport.pollTimer !== null) clearInterval(this.transport.pollTimer);
    this.transport.pollTimer = null;
    this.sizeObserver.disconnect();
    this.replayGuard.dispose();
    if (this.transport.ptyId !== null && !this.o.shownElsewhere?.())
      void ignoreFailure(ptyCommands.kill(this.transport.ptyId, this.o.nodeId), KILL_LOST);
    this.term.dispose();
  }
}
