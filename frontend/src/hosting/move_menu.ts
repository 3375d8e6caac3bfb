// The "Move to wing" menu of a feather window's title bar.
import { icon } from '../kit/icons';
import { acquireOverlay } from '../kit/overlay';
import type { ProjectRuntime, WingRuntime } from '../state/runtime';
import { el } from '../util/dom';

const EDGE = 8;

export function showMoveMenu(
  anchor: DOMRect,
  runtime: ProjectRuntime,
  current: WingRuntime,
  choose: (wingId: string) => void,
): void {
  const others = [...runtime.wings.values()].filter((w) => w !== current);
  const menu = el('div', 'wing-bar-context-menu feather-move-menu');
  menu.style.left = `${Math.round(anchor.left)}px`;
  menu.style.top = `${Math.round(anchor.bottom + 4)}px`;
  const release = acquireOverlay();
  menu.append(el('div', 'wing-menu-header', 'Move to wing'));
  let closed = false;
  const onOutside = (e: PointerEvent) => {
    if (!menu.contains(e.target as Node)) close();
  };
  const arming = setTimeout(() => document.addEventListener('pointerdown', onOutside, true), 0);
  function close(): void {
    if (closed) return;
    closed = true;
    clearTimeout(arming);
    document.removeEventListener('pointerdown', onOutside, true);
    menu.remove();
    release();
  }
  if (others.length === 0) {
    menu.append(el('div', 'wing-menu-item is-disabled', 'No other wings'));
  }
  for (const wing of others) {
    const button = el('button', 'wing-menu-item', undefined, { type: 'button' });
    const mark = icon('wing', 14);
    mark.classList.add('wing-menu-icon');
    button.append(mark, document.createTextNode(wing.wingName));
    button.addEventListener('click', () => {
      close();
      choose(wing.wingId);
    });
    menu.append(button);
  }
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  if (box.right > window.innerWidth - EDGE) menu.style.left = `${window.innerWidth - box.width - EDGE}px`;
  if (box.bottom > window.innerHeight - EDGE) menu.style.top = `${anchor.top - box.height - 4}px`;
}
