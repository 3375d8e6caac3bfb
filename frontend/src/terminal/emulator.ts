// One emulator per terminal feather, with its options, colours and add-ons.
import { ClipboardAddon, Base64, type IClipboardProvider } from '@xterm/addon-clipboard';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebFontsAddon } from '@xterm/addon-web-fonts';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import './font_families';
import { clipboard, opener } from '@bridge';
import { platform } from '../util/platform';
import { showFailure } from '../kit/toast';
import { CursorBlinkAddon } from './cursor_blink';

export const DEFAULT_TERMINAL_FONT = 'JetBrainsMono Nerd Font';
export const DEFAULT_FONT_SIZE = 13;

export const TERMINAL_THEME: ITheme = {
  background: '#282c34',
  foreground: '#abb2bf',
  cursor: '#528bff',
  cursorAccent: '#282c34',
  selectionBackground: '#3e4451',
  black: '#282c34',
  red: '#e06c75',
  green: '#98c379',
  yellow: '#e5c07b',
  blue: '#61afef',
  magenta: '#c678dd',
  cyan: '#56b6c2',
  white: '#abb2bf',
  brightBlack: '#5c6370',
  brightRed: '#e06c75',
  brightGreen: '#98c379',
  brightYellow: '#e5c07b',
  brightBlue: '#61afef',
  brightMagenta: '#c678dd',
  brightCyan: '#56b6c2',
  brightWhite: '#ffffff',
};

export const SEARCH_DECORATIONS = {
  activeMatchBackground: '#e5c07b',
  activeMatchColorOverviewRuler: '#e5c07b',
  matchBackground: '#3e4451',
  matchOverviewRuler: '#5c6370',
};

export function fontStack(family: string = DEFAULT_TERMINAL_FONT): string {
  return [family, 'SFMono-Regular', 'Menlo', 'Consolas', 'monospace'].join(', ');
}

// A program may set the clipboard; reading it is never granted, so output
// cannot fish for what the user copied elsewhere. The set goes through the
// window's clipboard: the web view refuses a page's own write outside a
// user's gesture, and output is never one.
const osc52Provider: IClipboardProvider = {
  readText: () => '',
  writeText: async (_selection, text) => {
    await showFailure(clipboard.writeText(text));
  },
};

export interface Emulator {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  webFonts: WebFontsAddon;
}

// Addresses in the output, plain or as OSC 8 hyperlinks, go to the opener,
// which takes http, https and mailto only. Without a handler of its own the
// emulator would ask the page's window to open a hyperlink, which opens nothing.
const openLink = (_event: MouseEvent, uri: string) => void showFailure(opener.openUrl(uri));

export function createEmulator(family: string, size: number, conptySideloaded = false): Emulator {
  const p = platform;
  const term = new Terminal({
    linkHandler: { activate: openLink },
    fontFamily: fontStack(family),
    fontSize: size,
    cursorBlink: true,
    theme: TERMINAL_THEME,
    scrollback: 10_000,
    allowProposedApi: true,
    vtExtensions: { kittyKeyboard: true },
    macOptionIsMeta: p === 'mac',
    ...(p === 'windows'
      ? { windowsPty: conptySideloaded ? { backend: 'conpty' as const, buildNumber: 21376 } : { backend: 'conpty' as const } }
      : {}),
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  const webFonts = new WebFontsAddon(false);
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(webFonts);
  term.loadAddon(new WebLinksAddon(openLink));
  term.loadAddon(new ClipboardAddon(new Base64(), osc52Provider));
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  term.loadAddon(new CursorBlinkAddon(TERMINAL_THEME.cursor ?? '#528bff'));
  return { term, fit, search, webFonts };
}

// Whether the running program has switched the kitty keyboard protocol on;
// the emulator keeps the flags in its core service only.
export function kittyKeyboardActive(term: Terminal): boolean {
  const core = (term as unknown as { _core?: { coreService?: { kittyKeyboard?: { flags?: number } } } })._core;
  return (core?.coreService?.kittyKeyboard?.flags ?? 0) > 0;
}
