// The bar of actions on the selected row.
import { icon } from '../../kit/icons';
import { el } from '../../util/dom';
import { shownName } from '../names';

export interface ActionItem {
  path: string;
  name: string;
  isDir: boolean;
}

export interface ActionCallbacks {
  onOpen(item: ActionItem): void;
  onCopy(item: ActionItem): void;
  onCut(item: ActionItem): void;
  onRename(item: ActionItem): void;
  onDelete(item: ActionItem): void;
}

export const FLASH_MS = 1400;

export class FileActionBar {
  readonly el = el('div', 'fb-actions');
  private item: ActionItem | null = null;
  private nameEl: HTMLSpanElement | null = null;
  private flashTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly cb: ActionCallbacks) {
    this.clear();
  }

  selected(): ActionItem | null {
    return this.item;
  }

  clear(): void {
    this.stopFlash();
    this.item = null;
    this.nameEl = null;
    this.el.classList.add('is-idle');
    this.el.replaceChildren(el('span', 'fb-actions-hint', 'Select a row for actions · double-click to open'));
  }

  show(item: ActionItem): void {
    this.stopFlash();
    this.item = item;
    this.el.classList.remove('is-idle');
    this.nameEl = el('span', 'fb-actions-name', shownName(item.name), { title: shownName(item.path) });
    const group = el('div', 'fb-actions-group');
    const buttons: Array<[string, string, keyof ActionCallbacks, string?]> = [
      ['Open', 'folderOpen', 'onOpen'],
      ['Copy', 'copy', 'onCopy'],
      ['Cut', 'scissors', 'onCut'],
      ['Rename', 'pencil', 'onRename'],
      ['Delete', 'trash2', 'onDelete', 'is-danger'],
    ];
    for (const [label, iconName, key, extra] of buttons) {
      const b = el('button', extra ? `fb-actions-btn ${extra}` : 'fb-actions-btn', undefined, { type: 'button', title: label });
      b.append(icon(iconName, 14), el('span', undefined, label));
      b.addEventListener('click', () => this.cb[key](item));
      group.append(b);
    }
    this.el.replaceChildren(this.nameEl, group);
  }

  flash(text: string): void {
    const nameEl = this.nameEl;
    const item = this.item;
    if (!nameEl || !item) return;
    this.stopFlash();
    nameEl.textContent = text;
    nameEl.classList.add('is-flash');
    this.flashTimer = setTimeout(() => {
      this.flashTimer = null;
      if (!nameEl.isConnected) return;
      nameEl.textContent = shownName(item.name);
      nameEl.classList.remove('is-flash');
    }, FLASH_MS);
  }

  private stopFlash(): void {
    if (this.flashTimer !== null) clearTimeout(this.flashTimer);
    this.flashTimer = null;
  }

  dispose(): void {
    this.stopFlash();
    this.el.remove();
  }
}
