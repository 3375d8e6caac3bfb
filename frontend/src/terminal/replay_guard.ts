// While the emulator parses a replay (output the session wrote before this
// binding attached, or a notice of ours), the queries in it go unanswered
// and its clipboard sets are not made again: an answer would reach the
// session as typed input, long after the program that asked has gone.
// The known queries are never acted on; anything else the emulator hands on
// by itself meanwhile is held back too, while what the user types, pastes
// or clicks always goes through.
import type { IDisposable, Terminal } from '@xterm/xterm';

// The emulator tells its own listeners, just before it hands on text, that
// the text came from the user; its public data event does not say.
interface Internals {
  _core?: { coreService?: { onUserInput?: (listener: () => void) => IDisposable } };
}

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
  // Set between the emulator's notice of user input and the text itself.
  private userInput = false;
  // Without the notice nothing can be told apart: only the known queries
  // are held back then.
  private readonly knowsUserInput: boolean;

  constructor(term: Terminal) {
    const onUserInput = (term as unknown as Internals)._core?.coreService?.onUserInput;
    this.knowsUserInput = typeof onUserInput === 'function';
    if (onUserInput) this.hooks.push(onUserInput(() => (this.userInput = true)));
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

  // Asked for each text the emulator hands on, as it comes.
  passes(): boolean {
    const user = this.userInput;
    this.userInput = false;
    return user || !this.knowsUserInput || !this.replaying();
  }

  dispose(): void {
    for (const h of this.hooks) h.dispose();
    this.hooks.length = 0;
  }
}
