// A page that opens terminal feathers in plain windows for the browser tests,
// styled by the page's own sheet. window.termkit.open(options) answers the
// feather; window.termkit.windows holds each window's log of handle calls.
import '../../src/style/index.css';
import { TypingFocus } from '../../src/kit/focus_return';
import { startupLine } from '../../src/terminal/startup_line';
import type { CloseGuard } from '../../src/state/canvas_types';
import type { TerminalHandle } from '../../src/terminal/terminal_feather';
import { TerminalFeather, type TerminalOptions } from '../../src/terminal/terminal_feather';
import { el } from '../../src/util/dom';

// As the page's boot does.
TypingFocus.install(document);

interface TestWindow {
  handle: TerminalHandle;
  titles: string[];
  closed: boolean;
  guard: CloseGuard | null;
  feather?: TerminalFeather;
  states: Array<{ label: string; busy: boolean }>;
  // The window's own close button: asks the guard first.
  pressClose(): Promise<boolean>;
}

function openWindow(rect = { x: 20, y: 20, width: 640, height: 360 }): TestWindow {
  const root = el('div', 'term-window');
  Object.assign(root.style, { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.width}px`, height: `${rect.height}px`, zIndex: '1' });
  const bar = el('div', 'term-titlebar');
  const title = el('span', 'term-title');
  const actions = el('div', 'term-actions');
  actions.style.marginLeft = 'auto';
  actions.style.display = 'flex';
  actions.style.gap = '8px';
  const body = el('div');
  bar.append(title, actions);
  root.append(bar, body);
  document.getElementById('canvas')!.append(root);
  const closers: Array<() => void> = [];
  const focusers: Array<() => void> = [];
  const w: TestWindow = {
    titles: [],
    closed: false,
    guard: null,
    states: [],
    handle: {
      root,
      body,
      actions,
      setTitle: (t) => (w.titles.push(t), (title.textContent = t)),
      setCloseGuard: (g) => (w.guard = g),
      onClose: (fn) => closers.push(fn),
      onFocus: (fn) => focusers.push(fn),
      close: () => {
        if (w.closed) return;
        w.closed = true;
        root.remove();
        closers.forEach((fn) => fn());
      },
    },
    async pressClose() {
      if (w.guard && !(await w.guard())) return false;
      w.handle.close();
      return true;
    },
  };
  root.addEventListener('mousedown', () => focusers.forEach((fn) => fn()));
  return w;
}

const windows: TestWindow[] = [];
Object.assign(window, {
  termkit: {
    windows,
    startupLine,
    open(options: TerminalOptions, rect?: { x: number; y: number; width: number; height: number }) {
      const w = openWindow(rect);
      windows.push(w);
      w.feather = new TerminalFeather(w.handle, { ...options, onState: (s) => w.states.push(s) });
      return windows.length - 1;
    },
  },
});
document.body.dataset.ready = '1';
