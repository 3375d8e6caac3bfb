// The cursor's blink, as an add-on of each emulator. The emulator's own
// blink is an infinite CSS animation, which the web engine services every
// frame for as long as the terminal has the focus; here the cursor is
// switched off and on by one timer at the same rhythm (on for the first half
// of each second), running only while this terminal has the keyboard focus
// in a shown document. Every other terminal, and a terminal in a hidden
// wing, has no timer. Like the emulator's, the blink starts anew with each
// repaint and key, and stops with the cursor shown after five minutes of
// neither. Whether the terminal is laid out at all comes from an observer of
// its size, never from asking for its boxes: a repaint follows every key's
// echo, and asking then made the engine lay the page out at once, which
// took a millisecond or more of each echo's way to the screen.
import type { ITerminalAddon, Terminal } from '@xterm/xterm';

const HALF_PERIOD_MS = 500;
const IDLE_STOP_MS = 5 * 60_000;
const OFF_CLASS = 'quarn-cursor-off';
const STYLE_ID = 'quarn-cursor-blink';

// The emulator's animation is switched off; the off phase shows what its
// animation's second half shows.
function installStyle(cursorColour: string): void {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = STYLE_ID;
  const cursor = '.xterm .xterm-rows .xterm-cursor.xterm-cursor-blink';
  style.textContent =
    `${cursor} { animation: none !important; }` +
    `${cursor}.xterm-cursor-block.${OFF_CLASS} { background-color: inherit !important; color: ${cursorColour} !important; }` +
    `${cursor}.xterm-cursor-bar.${OFF_CLASS} { box-shadow: none !important; }` +
    `${cursor}.xterm-cursor-underline.${OFF_CLASS} { border-bottom-style: hidden !important; }`;
  document.head.append(style);
}

export class CursorBlinkAddon implements ITerminalAddon {
  private term: Terminal | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private off = false;
  private lastActivity = 0;
  private attachedTo: HTMLElement | null = null;
  private shown = false;
  private sizes: ResizeObserver | null = null;
  private readonly unsubscribe: Array<() => void> = [];
  private readonly restart = () => this.start();
  private readonly pause = () => this.stop();

  constructor(private readonly cursorColour: string) {}

  activate(term: Terminal): void {
    this.term = term;
    installStyle(this.cursorColour);
    // The emulator's element exists once it is opened, which its first
    // repaint follows.
    const render = term.onRender(() => {
      this.attach();
      this.start();
    });
    this.unsubscribe.push(() => render.dispose());
    document.addEventListener('visibilitychange', this.restart);
    this.unsubscribe.push(() => document.removeEventListener('visibilitychange', this.restart));
  }

  dispose(): void {
    this.stop();
    this.sizes?.disconnect();
    this.sizes = null;
    for (const un of this.unsubscribe.splice(0)) un();
    this.term = null;
  }

  private attach(): void {
    const area = this.term?.textarea;
    const element = this.term?.element;
    if (!area || !element || this.attachedTo === area) return;
    this.attachedTo = area;
    // A terminal that is not laid out (a minimised window, a hidden wing)
    // has no size.
    this.sizes?.disconnect();
    this.sizes = new ResizeObserver((entries) => {
      const last = entries[entries.length - 1];
      const shown = !!last && last.contentRect.width > 0 && last.contentRect.height > 0;
      if (shown === this.shown) return;
      this.shown = shown;
      this.start();
    });
    this.sizes.observe(element);
    area.addEventListener('focus', this.restart);
    area.addEventListener('keydown', this.restart);
    area.addEventListener('blur', this.pause);
    this.unsubscribe.push(() => {
      area.removeEventListener('focus', this.restart);
      area.removeEventListener('keydown', this.restart);
      area.removeEventListener('blur', this.pause);
    });
  }

  private shouldBlink(): boolean {
    const term = this.term;
    const element = term?.element;
    if (!term || !element || !term.options.cursorBlink) return false;
    if (document.visibilityState !== 'visible' || !document.hasFocus()) return false;
    if (document.activeElement !== term.textarea) return false;
    return this.shown;
  }

  private start(): void {
    this.show(true);
    this.lastActivity = performance.now();
    if (!this.shouldBlink()) return this.stop();
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = setInterval(() => this.tick(), HALF_PERIOD_MS);
  }

  private stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.show(true);
  }

  private tick(): void {
    if (!this.shouldBlink() || performance.now() - this.lastActivity >= IDLE_STOP_MS) return this.stop();
    this.show(this.off);
  }

  private show(on: boolean): void {
    const cursor = this.term?.element?.querySelector('.xterm-rows .xterm-cursor');
    this.off = !on;
    if (cursor) cursor.classList.toggle(OFF_CLASS, !on);
  }
}
