// The element tree of one feather window: title bar with its buttons, body,
// grip and the eight resize handles.
import { icon } from '../kit/icons';
import { el } from '../util/dom';

export const HANDLES: ReadonlyArray<readonly [name: string, hx: number, vy: number]> = [
  ['n', 0, -1],
  ['s', 0, 1],
  ['e', 1, 0],
  ['w', -1, 0],
  ['ne', 1, -1],
  ['nw', -1, -1],
  ['se', 1, 1],
  ['sw', -1, 1],
];

export interface WindowParts {
  root: HTMLElement;
  titlebar: HTMLElement;
  nodeIcon: HTMLElement;
  title: HTMLElement;
  nodeName: HTMLElement;
  actions: HTMLElement;
  min: HTMLButtonElement;
  max: HTMLButtonElement;
  move: HTMLButtonElement;
  close: HTMLButtonElement;
  body: HTMLElement;
  handles: Array<{ el: HTMLElement; hx: number; vy: number }>;
}

export function setControl(button: HTMLButtonElement, label: string, iconName: string): void {
  button.title = label;
  button.setAttribute('aria-label', label);
  button.replaceChildren(icon(iconName, 13));
}

function control(className: string, label: string, iconName: string): HTMLButtonElement {
  const button = el('button', className, undefined, { type: 'button' });
  setControl(button, label, iconName);
  return button;
}

export function buildWindow(title: string): WindowParts {
  const root = el('section', 'term-window');
  const titlebar = el('div', 'term-titlebar');
  const nodeIcon = el('span', 'term-node-icon');
  nodeIcon.hidden = true;
  const titleEl = el('span', 'term-title', title);
  const nodeName = el('span', 'term-node-name');
  nodeName.hidden = true;
  const actions = el('div', 'term-actions');
  const min = control('term-ctrl term-min', 'Minimize', 'minus');
  const max = control('term-ctrl term-max', 'Maximize', 'square');
  const move = control('term-ctrl term-move', 'Move to wing…', 'arrowRightLeft');
  const close = control('term-close', 'Close feather', 'x');
  titlebar.append(nodeIcon, titleEl, nodeName, actions, min, max, move, close);
  const body = el('div', 'term-body');
  root.append(titlebar, body, el('div', 'term-resize'));
  const handles = HANDLES.map(([name, hx, vy]) => {
    const handle = el('div', `term-resize-handle term-resize-${name}`);
    root.append(handle);
    return { el: handle, hx, vy };
  });
  return { root, titlebar, nodeIcon, title: titleEl, nodeName, actions, min, max, move, close, body, handles };
}
