// The find bar over a terminal.
import type { SearchAddon } from '@xterm/addon-search';
import type { IBufferRange, Terminal } from '@xterm/xterm';
import { focusReturn } from '../kit/focus_return';
import { icon } from '../kit/icons';
import { el } from '../util/dom';
import { SEARCH_DECORATIONS } from './emulator';
import { keepMarksRemovable } from './removable_marks';

export class SearchOverlay {
  private open = false;
  private focusBack: { restore(): void } | null = null;
  // The add-on selects each match it finds, in the colour of the other
  // matches' marks: a selection left behind reads as a mark that stayed.
  private searchSelection: IBufferRange | undefined;
  readonly bar: HTMLDivElement;
  readonly input: HTMLInputElement;
  private readonly count: HTMLSpanElement;

  constructor(
    root: HTMLElement,
    private readonly search: SearchAddon,
    private readonly term: Terminal,
  ) {
    this.bar = el('div', 'term-search');
    this.bar.hidden = true;
    this.input = el('input', 'term-search-input', undefined, { type: 'text', placeholder: 'Find', spellcheck: 'false' });
    this.count = el('span', 'term-search-count');
    this.bar.append(
      this.input,
      this.count,
      this.button('chevronUp', 'Previous match', () => this.findPrevious()),
      this.button('chevronDown', 'Next match', () => this.findNext()),
      this.button('x', 'Close search', () => this.hide()),
    );
    root.append(this.bar);
    keepMarksRemovable(term);
    this.input.addEventListener('input', () => this.findNext(true));
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (e.shiftKey) this.findPrevious();
        else this.findNext();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.hide();
      }
    });
    search.onDidChangeResults(({ resultIndex, resultCount }) => {
      this.count.textContent = resultCount === 0 ? '0/0' : `${resultIndex + 1}/${resultCount}`;
      this.searchSelection = term.getSelectionPosition();
    });
  }

  private button(name: string, label: string, action: () => void): HTMLButtonElement {
    const b = el('button', 'term-search-btn', undefined, { type: 'button', title: label, 'aria-label': label });
    b.append(icon(name, 14));
    b.addEventListener('click', action);
    return b;
  }

  isOpen(): boolean {
    return this.open;
  }

  show(): void {
    if (!this.open) this.focusBack = focusReturn(this.bar);
    this.bar.hidden = false;
    this.open = true;
    this.input.focus();
    this.input.select();
    if (this.input.value !== '') this.findNext(true);
  }

  hide(): void {
    this.bar.hidden = true;
    this.open = false;
    this.search.clearDecorations();
    // A selection the user made since stays.
    const now = this.term.getSelectionPosition();
    const found = this.searchSelection;
    if (now && found && JSON.stringify(now) === JSON.stringify(found)) this.term.clearSelection();
    this.searchSelection = undefined;
    this.focusBack?.restore();
    this.focusBack = null;
  }

  findNext(incremental = false): void {
    this.search.findNext(this.input.value, { decorations: SEARCH_DECORATIONS, incremental });
  }

  findPrevious(): void {
    this.search.findPrevious(this.input.value, { decorations: SEARCH_DECORATIONS });
  }
}
