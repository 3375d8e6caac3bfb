// The row of wing tabs above the canvas: select, add, rename in place, close
// and reorder by drag and drop or from a tab's context menu.
import { contextMenuOwner } from '../kit/context_menu';
import { icon } from '../kit/icons';
import { alignPulses } from '../kit/pulse_phase';
import type { WingBarModel } from '../state/workspace_state';
import { el } from '../util/dom';

export interface WingBarActions {
  onSelectWing(id: string): void;
  onAddWing(): void;
  onRenameWing(id: string, name: string): void;
  onCloseWing(id: string): void;
  onReorderWings(ids: string[]): void;
}

export class WingBar {
  private renaming: string | null = null;
  private models: WingBarModel[] = [];
  private activeId = '';
  private signature = '';
  private readonly menu = contextMenuOwner(true);

  constructor(
    private readonly root: HTMLElement,
    private readonly actions: WingBarActions,
  ) {}

  render(models: WingBarModel[], activeId: string): void {
    this.models = models;
    this.activeId = activeId;
    if (this.renaming !== null) return;
    this.root.classList.remove('is-hidden');
    const signature =
      `${activeId}|` + models.map((m) => [m.id, m.name, m.featherCount, m.busy ? 1 : 0].join(':')).join(',');
    if (signature === this.signature) return;
    this.signature = signature;
    const add = el('button', 'wing-bar-add', undefined, { type: 'button', title: 'Add wing', 'aria-label': 'Add wing' });
    add.append(icon('plus', 14));
    add.addEventListener('click', () => this.actions.onAddWing());
    this.root.replaceChildren(...models.map((m, i) => this.tab(m, i)), add);
    if (models.some((m) => m.busy)) alignPulses(this.root);
  }

  setVisible(visible: boolean): void {
    this.root.classList.toggle('is-hidden', !visible);
  }

  startRename(id: string): void {
    const tab = this.root.querySelector<HTMLElement>(`.wing-tab[data-wing-id="${CSS.escape(id)}"]`);
    const model = this.models.find((m) => m.id === id);
    if (tab && model) this.rename(tab, model);
  }

  private tab(model: WingBarModel, index: number): HTMLElement {
    const tab = el('div', model.id === this.activeId ? 'wing-tab is-active' : 'wing-tab', undefined, {
      'data-wing-id': model.id,
      draggable: 'true',
    });
    const mark = icon('wing', 14);
    mark.classList.add('wing-tab-icon');
    tab.append(mark, el('span', 'wing-tab-label', model.name));
    if (model.busy) tab.append(el('span', 'wing-tab-busy'));
    else if (model.featherCount > 0) tab.append(el('span', 'wing-tab-count', String(model.featherCount)));
    const several = this.models.length > 1;
    if (several) {
      const close = el('button', 'wing-tab-close', undefined, { type: 'button', title: 'Close wing', 'aria-label': 'Close wing' });
      close.append(icon('x', 13));
      close.addEventListener('pointerdown', (e) => e.stopPropagation());
      close.addEventListener('click', (e) => {
        e.stopPropagation();
        this.actions.onCloseWing(model.id);
      });
      tab.append(close);
    }
    tab.addEventListener('click', () => this.actions.onSelectWing(model.id));
    tab.addEventListener('dblclick', () => this.rename(tab, model));
    tab.addEventListener('contextmenu', (e) =>
      this.menu.open(e, [
        { label: 'Rename', action: () => this.rename(tab, model) },
        { label: 'Move left', enabled: index > 0, action: () => this.move(index, index - 1) },
        { label: 'Move right', enabled: index < this.models.length - 1, action: () => this.move(index, index + 1) },
        { label: 'Close', enabled: several, action: () => this.actions.onCloseWing(model.id) },
      ]),
    );
    tab.addEventListener('dragstart', (e) => {
      e.dataTransfer?.setData('text/plain', model.id);
      tab.classList.add('dragging');
    });
    tab.addEventListener('dragend', () => tab.classList.remove('dragging'));
    tab.addEventListener('dragover', (e) => {
      e.preventDefault();
      tab.classList.add('drag-over');
    });
    tab.addEventListener('dragleave', () => tab.classList.remove('drag-over'));
    tab.addEventListener('drop', (e) => {
      e.preventDefault();
      tab.classList.remove('drag-over');
      const dragged = e.dataTransfer?.getData('text/plain') ?? '';
      if (dragged === '' || dragged === model.id) return;
      const from = this.models.findIndex((m) => m.id === dragged);
      const to = this.models.findIndex((m) => m.id === model.id);
      if (from >= 0 && to >= 0) this.move(from, to);
    });
    return tab;
  }

  private move(from: number, to: number): void {
    const ids = this.models.map((m) => m.id);
    const [id] = ids.splice(from, 1);
    ids.splice(to, 0, id);
    this.actions.onReorderWings(ids);
  }

  private rename(tab: HTMLElement, model: WingBarModel): void {
    const label = tab.querySelector('.wing-tab-label');
    if (this.renaming === model.id || !label) return;
    this.renaming = model.id;
    const input = el('input', 'wing-tab-rename-input', undefined, { type: 'text' });
    input.value = model.name;
    label.replaceWith(input);
    input.focus();
    input.select();
    // Presses and clicks in the field are typing, not tab selection or drags.
    input.addEventListener('click', (e) => e.stopPropagation());
    input.addEventListener('dblclick', (e) => e.stopPropagation());
    let ended = false;
    const end = (commit: boolean) => {
      if (ended) return;
      ended = true;
      this.renaming = null;
      const text = input.value.trim();
      if (commit && text !== '' && text !== model.name) {
        this.actions.onRenameWing(model.id, text);
        return;
      }
      if (input.isConnected) input.replaceWith(label);
      // Renders held back during the rename apply now.
      this.render(this.models, this.activeId);
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === 'Escape') {
        e.preventDefault();
        end(e.key === 'Enter');
      }
    });
    input.addEventListener('blur', () => end(true));
  }
}
