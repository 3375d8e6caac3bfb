// Keeps the emulator's size in step with its body and the session, and
// repaints on a fixed schedule after layout changes and bursts of output.
// After a burst the schedule's steps refit each time but refresh the rows
// only while output came since the last refresh: the emulator draws what
// it parses itself, so refreshing rows that did not change would only make
// the engine lay out and paint them again, five times a second for a
// program that prints once a second. Output the emulator has drawn since it
// was parsed needs no refresh at all: a refresh then rebuilds every row the
// emulator just built, which doubled what `top -d 1` cost the page.
import type { FitAddon } from '@xterm/addon-fit';
import type { WebFontsAddon } from '@xterm/addon-web-fonts';
import type { IDisposable, Terminal } from '@xterm/xterm';
import type { PtyRef } from '../commands';
import { fontStack } from './emulator';
import { ptyCommands } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';

const MIN_COLS = 10;
const MIN_ROWS = 2;
const REPAINT_DELAYS = [50, 150, 500];
const OUTPUT_QUIET_MS = 80;

export interface PainterDeps {
  term: Terminal;
  fit: FitAddon;
  webFonts: WebFontsAddon;
  root: HTMLElement;
  body: HTMLElement;
  nodeId?: string;
  disposed(): boolean;
  ptyId(): PtyRef | null;
  fontFamily(): string;
}

export class TerminalPainter {
  private repaintSeq = 0;
  private frames = new Set<number>();
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private outputQuietTimer: ReturnType<typeof setTimeout> | null = null;
  private lastOutputAt = 0;
  private outputSinceRefresh = false;
  private lastResize: { ptyId: PtyRef; cols: number; rows: number } | null = null;
  private readonly drawn: IDisposable;

  constructor(private readonly d: PainterDeps) {
    // The emulator draws on a frame after it parsed, so a draw covers every
    // output whose parse was counted before it.
    this.drawn = d.term.onRender(() => (this.outputSinceRefresh = false));
  }

  isLaidOut(): boolean {
    const { root, body } = this.d;
    if (!root.isConnected || root.getClientRects().length === 0) return false;
    return body.clientWidth > 0 && body.clientHeight > 0;
  }

  refit(): void {
    if (this.d.disposed() || !this.isLaidOut()) return;
    let proposal: { cols: number; rows: number } | undefined;
    try {
      proposal = this.d.fit.proposeDimensions();
    } catch {
      return;
    }
    if (!proposal || !Number.isInteger(proposal.cols) || !Number.isInteger(proposal.rows)) return;
    if (proposal.cols < MIN_COLS || proposal.rows < MIN_ROWS) return;
    const { term } = this.d;
    if (proposal.cols !== term.cols || proposal.rows !== term.rows) term.resize(proposal.cols, proposal.rows);
    const id = this.d.ptyId();
    if (id === null) return;
    const last = this.lastResize;
    if (last && last.ptyId === id && last.cols === term.cols && last.rows === term.rows) return;
    this.lastResize = { ptyId: id, cols: term.cols, rows: term.rows };
    void ignoreFailure(ptyCommands.resize(id, term.cols, term.rows, this.d.nodeId), "a refit's resize is not awaited, nor its failure shown");
  }

  private cancelPending(): void {
    for (const f of this.frames) cancelAnimationFrame(f);
    for (const t of this.timers) clearTimeout(t);
    this.frames.clear();
    this.timers.clear();
  }

  redraw(): void {
    this.schedule(true);
  }

  // `always`: every step refreshes (a layout change); else only a step
  // that finds output not yet refreshed does.
  private schedule(always: boolean): void {
    if (this.d.disposed()) return;
    this.cancelPending();
    const seq = ++this.repaintSeq;
    const paintIfCurrent = () => {
      if (seq === this.repaintSeq) this.repaint(always);
    };
    const first = requestAnimationFrame(() => {
      this.frames.delete(first);
      const second = requestAnimationFrame(() => {
        this.frames.delete(second);
        paintIfCurrent();
      });
      this.frames.add(second);
    });
    this.frames.add(first);
    for (const delay of REPAINT_DELAYS) {
      const t = setTimeout(() => {
        this.timers.delete(t);
        paintIfCurrent();
      }, delay);
      this.timers.add(t);
    }
  }

  repaintNow(): void {
    this.repaint(true);
  }

  private repaint(always: boolean): void {
    if (this.d.disposed() || document.visibilityState !== 'visible' || !this.isLaidOut()) return;
    this.refit();
    if (!always && !this.outputSinceRefresh) return;
    this.outputSinceRefresh = false;
    if (this.d.term.rows > 0) this.d.term.refresh(0, this.d.term.rows - 1);
  }

  // One timer per quiet spell, not one per write: a busy terminal writes
  // hundreds of times a second.
  scheduleOutputQuietRepaint(): void {
    this.lastOutputAt = performance.now();
    this.outputSinceRefresh = true;
    if (this.outputQuietTimer === null) this.armQuietTimer(OUTPUT_QUIET_MS);
  }

  private armQuietTimer(delay: number): void {
    this.outputQuietTimer = setTimeout(() => {
      const quiet = performance.now() - this.lastOutputAt;
      if (quiet < OUTPUT_QUIET_MS) return this.armQuietTimer(OUTPUT_QUIET_MS - quiet);
      this.outputQuietTimer = null;
      this.schedule(false);
    }, delay);
  }

  async nudgeConptyRepaint(): Promise<void> {
    const id = this.d.ptyId();
    const { term } = this.d;
    if (id === null || this.d.disposed() || term.rows < 2) return;
    const nudge = async () => {
      await ptyCommands.resize(id, term.cols, term.rows - 1, this.d.nodeId);
      await ptyCommands.resize(id, term.cols, term.rows, this.d.nodeId);
    };
    await ignoreFailure(nudge(), 'the nudge is a courtesy; the next refit sends the real size');
  }

  async reflowWhenFontReady(): Promise<void> {
    await ignoreFailure(this.d.webFonts.loadFonts(), 'fonts that fail to load count as loaded');
    if (this.d.disposed()) return;
    this.d.term.options.fontFamily = fontStack(this.d.fontFamily());
    this.refit();
    this.redraw();
  }

  dispose(): void {
    this.drawn.dispose();
    this.cancelPending();
    if (this.outputQuietTimer !== null) clearTimeout(this.outputQuietTimer);
    this.outputQuietTimer = null;
  }
}
