// The grid of icon buttons through which the project and feather dialogs
// choose an icon.
import { el } from '../util/dom';
import { icon, iconNames } from './icons';

export interface IconGrid {
  element: HTMLDivElement;
  get(): string;
  set(name: string): void;
}

export function createIconGrid(initial: string): IconGrid {
  let chosen = initial;
  const element = el('div', 'fd-icon-grid');
  const buttons = iconNames.map((name) => {
    const b = el('button', 'fd-icon-btn', undefined, { type: 'button', title: name });
    b.append(icon(name, 16));
    b.addEventListener('click', () => set(name));
    return b;
  });
  element.append(...buttons);
  function set(name: string): void {
    chosen = name;
    for (const b of buttons) b.classList.toggle('is-active', b.title === chosen);
  }
  set(initial);
  return { element, get: () => chosen, set };
}
