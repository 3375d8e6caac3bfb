// The context-menu pattern shared by the sidebar, the action rail and the wing bar.
import { el } from '../util/dom';
import { acquireOverlay } from './overlay';

const EDGE = 8;

export interface MenuItem {
  label: string;
  enabled?: boolean;
  action: () => void;
}

export interface ContextMenuOwner {
  open(event: MouseEvent, items: MenuItem[]): void;
  close(): void;
  isOpen(): boolean;
}

// One owner per component: opening a menu closes the component's previous one.
// `holdsOverlay` makes the open menu count as an overlay (the wing bar's does).
export function contextMenuOwner(holdsOverlay = false): ContextMenuOwner {
  let current: (() => void) | null = null;

  const close = () => {
    const c = current;
    current = null;
    c?.();
  };

  const open = (event: MouseEvent, items: MenuItem[]) => {
    event.preventDefault();
    close();
    const menu = el('div', 'wing-bar-context-menu');
    menu.style.left = `${event.clientX}px`;
    menu.style.top = `${event.clientY}px`;
    for (const item of items) {
      const enabled = item.enabled !== false;
      const button = el('button', enabled ? 'wing-menu-item' : 'wing-menu-item is-disabled', item.label, {
        type: 'button',
      });
      button.addEventListener('click', () => {
        if (!enabled) return;
        close();
        item.action();
      });
      menu.append(button);
    }
    document.body.append(menu);
    // The rail lies along the right edge: a menu opened there would be cut off.
    const box = menu.getBoundingClientRect();
    if (box.right > window.innerWidth - EDGE) menu.style.left = `${Math.max(EDGE, window.innerWidth - box.width - EDGE)}px`;
    if (box.bottom > window.innerHeight - EDGE) menu.style.top = `${Math.max(EDGE, window.innerHeight - box.height - EDGE)}px`;
    const release = holdsOverlay ? acquireOverlay() : () => {};
    const onOutside = (e: PointerEvent) => {
      if (!menu.contains(e.target as Node)) close();
    };
    // Armed on the next turn, so the press that opened the menu does not close it.
    const arming = setTimeout(() => document.addEventListener('pointerdown', onOutside, true), 0);
    current = () => {
      clearTimeout(arming);
      document.removeEventListener('pointerdown', onOutside, true);
      menu.remove();
      release();
    };
  };

  return { open, close, isOpen: () => current !== null };
}
