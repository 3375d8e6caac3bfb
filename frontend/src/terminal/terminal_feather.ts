// One terminal feather: the emulator in a feather window, bound to a session.
import type { FitAddon } from '@xterm/addon-fit';
import type { Terminal } from '@xterm/xterm';
import { dialog, listen } from '@bridge';
import type { FeatherHandle } from '../canvas/types';
import type { PtyRef } from '../commands';
import { ConnectOverlay } from './connect_overlay';
import { createEmulator, DEFAULT_FONT_SIZE, DEFAULT_TERMINAL_FONT } from './emulator';
import * as input from './input';
import { TerminalPainter } from './painter';
import { OutputAcks } from './output_acks';
import { ptyCommands, type PtyStats } from './pty_commands';
import { ReplayGuard } from './replay_guard';
import { SearchOverlay } from './search_overlay';
import { spawnTerminal, type AttachedNotice, type WaitingNotice } from './spawn';
import { StatsBadge } from './stats_badge';
import { WriterControl, type WriterPayload } from './writer_control';

const POLL_MS = 1_500;
const MIN_FONT = 8;
const MAX_FONT = 32;
// A session that fails this soon after it was bound (a launcher whose
// program is missing) keeps its window, so what it printed can be read.
export const EARLY_FAILURE_MS = 5_000;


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
  quarnId?: string;
  wingId?: string;
  nodeId?: string;
  nodeName?: string;
  epoch?: string;
  lastOffset?: number;
  coldStartReplay?: boolean;
  initialInput?: string;
  conptySideloaded?: boolean;
  onState?(state: { label: string; busy: boolean }): void;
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
  private readonly replayGuard: ReplayGuard;
  private readonly inputQueue = new input.InputQueue();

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
        if (id !== null) void ptyCommands.takeWrite(id, o.nodeId).catch(() => {});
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
      ptyId: () => this.transport.ptyId,
      readOnly: () => this.readOnly,
      nodeDown: () => this.overlay.nodeDown,
      connectFailed: () => this.transport.connectFailed,
      showWriterHint: () => this.writer.showWriterHint(),
    };
    this.term.onData((text) => input.sendInput(inputCtx, text));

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
    return dialog
      .confirm(`"${this.foregroundCmd}" is still running. Close this terminal?`, {
        title: 'Close terminal?',
        kind: 'warning',
        okLabel: 'Close',
        cancelLabel: 'Cancel',
      })
      .catch(() => false);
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
  // says here what the ring no longer held.
  private onAttached(binding: Binding, n: AttachedNotice): void {
    binding.replayLeft = Math.max(0, n.toOffset - n.fromOffset);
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
    this.term.write(data, () => {
      this.replayGuard.parsed();
      this.unparsed -= bytes;
      binding?.acks?.add(bytes, this.unparsed === 0);
      if (!this.firstChunkDrawn) {
        this.firstChunkDrawn = true;
        this.redraw();
      }
      this.painter.scheduleOutputQuietRepaint();
    });
  }

  async start(cwd?: string): Promise<void> {
    const t = this.transport;
    const r = t.coldStartReplay ? 0 : typeof t.lastOffset === 'number' && t.lastOffset > 0 ? t.lastOffset : 0;
    const e0 = t.lastEpoch;
    if (this.isRemote && !t.firstByteSeen) this.overlay.showConnecting(r > 0);
    const binding: Binding = { applied: false, pending: [], acks: null, replayLeft: 0 };
    let spawned;
    try {
      spawned = await spawnTerminal({
        cols: this.term.cols,
        rows: this.term.rows,
        cwd,
        onData: (bytes) => this.onIncoming(binding, { bytes }),
        onAttached: (attached) => this.onIncoming(binding, { attached }),
        onWaiting: (waiting) => this.onIncoming(binding, { waiting }),
        onChannel: (channel) => (binding.acks = new OutputAcks(channel)),
        uuid: this.o.uuid,
        kind: this.o.kind,
        execCmd: this.o.initialInput,
        sshUser: this.o.sshUser,
        sshHost: this.o.sshHost,
        quarnId: this.o.quarnId,
        wingId: this.o.wingId || undefined,
        sinceOffset: r,
        nodeId: this.o.nodeId,
      });
    } catch (err) {
      if (this.disposed) return;
      t.connectFailed = true;
      this.overlay.showConnectError(String(err));
      this.settle(binding);
      return;
    }
    t.connectFailed = false;
    if (this.disposed) {
      void ptyCommands.kill(spawned.id, this.o.nodeId).catch(() => {});
      return;
    }
    t.ptyId = spawned.id;
    t.pid = spawned.pid ?? null;
    t.coldStartReplay = false;
    if (this.isRemote) this.overlay.scheduleSafetyNet();
    if (spawned.reset || (r > 0 && (!spawned.epoch || !e0 || spawned.epoch !== e0))) this.term.reset();
    else if (spawned.droppedBytes > 0) this.write(truncationNotice(spawned.droppedBytes), true, null);
    t.lastOffset = spawned.fromOffset ?? 0;
    t.lastEpoch = spawned.epoch ?? undefined;
    this.settle(binding);
    this.badge.render(t.pid, this.stats);
    this.publishState();
    this.redraw();

    const same = (payload: unknown) => payload === t.ptyId;
    const boundAt = Date.now();
    let status: number | null = null;
    // The status comes just before the exit; both listeners are added at once.
    const statusListen = listen<{ id: unknown; code: number }>('pty:exit-status', ({ payload }) => {
      if (same(payload?.id)) status = payload.code;
    });
    const exitListen = listen<unknown>('pty:exit', ({ payload }) => {
      if (same(payload) && !this.disposed) this.sessionEnded(status, Date.now() - boundAt);
    });
    const [statusUn, exitUn] = await Promise.all([statusListen, exitListen]);
    const bothUn = () => (statusUn(), exitUn());
    if (this.disposed) bothUn();
    else t.exitUnlisten = bothUn;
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
  }

  // A session that ends well, or after it ran a while, closes its window.
  private sessionEnded(status: number | null, age: number): void {
    if (status === null || status <= 0 || age >= EARLY_FAILURE_MS) return this.handle.close();
    this.endSubscriptions();
    if (this.transport.pollTimer !== null) clearInterval(this.transport.pollTimer);
    this.transport.pollTimer = null;
    // Nothing is left to type into, and nothing to end when it closes.
    this.transport.ptyId = null;
    this.foregroundCmd = null;
    this.write(exitNotice(status), true, null);
    this.publishState();
  }

  private async poll(): Promise<void> {
    const id = this.transport.ptyId;
    if (id === null || this.disposed || document.hidden || this.handle.root.getClientRects().length === 0) return;
    try {
      const fg = await ptyCommands.foreground(id);
      if (fg !== this.foregroundCmd) {
        this.foregroundCmd = fg;
        if (fg !== null) this.lastCommand = fg;
        this.publishState();
      }
    } catch {
      // No foreground command known this tick.
    }
    const still = this.transport.ptyId;
    if (still === null || this.disposed) return;
    try {
      const s = await ptyCommands.stats(still, this.o.nodeId);
      this.stats = s ? { cpu: s.cpu, memoryBytes: s.memoryBytes } : null;
      this.badge.render(this.transport.pid, this.stats);
    } catch {
      // The badge keeps its last figures.
    }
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
    if (this.transport.ptyId !== null) void ptyCommands.kill(this.transport.ptyId, this.o.nodeId).catch(() => {});
    this.term.dispose();
  }
}
