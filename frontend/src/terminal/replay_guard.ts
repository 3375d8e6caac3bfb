// While the emulator parses a replay (output the session wrote before this
// binding attached, or a notice of ours), the queries in it go unanswered
// and its clipboard sets are not made again: an answer would reach the
// session as typed input, long after the program that asked has gone.
import type { IDisposable, Terminal } from '@xterm/xterm';

// The reports the emulator can be asked for: device attributes, status and
// cursor position, modes, window reports, its version, kitty keyboard flags.
const QUERIES = [
  { final: 'c' },
  { prefix: '>', final: 'c' },
  { prefix: '=', final: 'c' },
  { final: 'n' },
  { prefix: '?', final: 'n' },
  { intermediates: '$', final: 'p' },
  { prefix: '?', intermediates: '$', final: 'p' },
  { final: 't' },
  { prefix: '>', final: 'q' },
  { prefix: '?', final: 'u' },
];
// Colour queries ("?") and the clipboard.
const COLOUR_OSC = [4, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19];
const CLIPBOARD_OSC = 52;

export class ReplayGuard {
  // One flag per write not yet parsed, oldest first: the emulator parses its
  // writes in order and ends each (its callback) before the next begins.
  private readonly writes: boolean[] = [];
  private readonly hooks: IDisposable[] = [];

  constructor(term: Terminal) {
    const swallow = () => this.replaying();
    for (const id of QUERIES) this.hooks.push(term.parser.registerCsiHandler(id, swallow));
    this.hooks.push(term.parser.registerDcsHandler({ intermediates: '$', final: 'q' }, swallow));
    for (const osc of COLOUR_OSC) {
      this.hooks.push(term.parser.registerOscHandler(osc, (data) => this.replaying() && data.includes('?')));
    }
    this.hooks.push(term.parser.registerOscHandler(CLIPBOARD_OSC, swallow));
  }

  written(replay: boolean): void {
    this.writes.push(replay);
  }

  parsed(): void {
    this.writes.shift();
  }

  replaying(): boolean {
    return this.writes[0] === true;
  }

  dispose(): void {
    for (const h of this.hooks) h.dispose();
    this.hooks.length = 0;
  }
}
