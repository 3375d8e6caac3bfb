// The rows of a long list that are in sight, and a margin around them, as
// elements; the others are the height of two spacers above and below. A
// folder of ten thousand entries then costs the page a few hundred rows,
// made as the list scrolls to them, instead of ten thousand laid out at
// once. Every row has the same height.
import { el } from '../../util/dom';

// Rows kept beyond each edge of the view, and the step in which the kept
// range moves, so that a scroll of a few rows makes and drops nothing.
const MARGIN = 40;
const STEP = 20;
// The rows' height in the style sheet; a rendered row's own height wins.
const DEFAULT_ROW_HEIGHT = 24;

export class RowWindow {
  private readonly before = el('li', 'fb-spacer', undefined, { 'aria-hidden': 'true' });
  private readonly after = el('li', 'fb-spacer', undefined, { 'aria-hidden': 'true' });
  private readonly made = new Map<number, HTMLElement>();
  private from = 0;
  private to = 0;
  private rowHeight = DEFAULT_ROW_HEIGHT;
  private measured = false;

  constructor(
    private readonly list: HTMLElement,
    private readonly count: number,
    private readonly make: (index: number) => HTMLElement,
  ) {
    // The whole height from the start: a list that takes these in place of
    // rows as long keeps its place (a refresh), rather than being cut short
    // at the next layout.
    this.placeSpacers();
  }

  // The spacers, for the list to hold after its own first rows; the rows in
  // sight go between them at `update`.
  nodes(): HTMLElement[] {
    return [this.before, this.after];
  }

  // The rows that are elements now, in order.
  shown(): HTMLElement[] {
    const out: HTMLElement[] = [];
    for (let i = this.from; i < this.to; i++) out.push(this.made.get(i)!);
    return out;
  }

  // Brings the kept range to the rows in sight. A list that is not laid
  // out (hidden, or not yet in the document) keeps what it has, or gets
  // its first rows.
  update(): void {
    const height = this.list.clientHeight;
    if (height === 0 && this.to > this.from) return;
    // A row is measured once rows were laid out, at a scroll or a resize,
    // so that the first rows cost no layout of their own.
    let resized = false;
    if (!this.measured && this.to > this.from && height > 0) {
      this.measured = true;
      const own = this.made.get(this.from)!.offsetHeight;
      resized = own > 0 && own !== this.rowHeight;
      if (resized) this.rowHeight = own;
    }
    let from = 0;
    let to = Math.min(this.count, MARGIN + STEP);
    if (height > 0) {
      const top = this.before.getBoundingClientRect().top - this.list.getBoundingClientRect().top + this.list.scrollTop;
      const start = (this.list.scrollTop - top) / this.rowHeight;
      const end = start + height / this.rowHeight;
      from = Math.max(0, Math.floor((start - MARGIN) / STEP) * STEP);
      to = Math.min(this.count, Math.ceil((end + MARGIN) / STEP) * STEP);
    }
    if (from === this.from && to === this.to) {
      if (resized) this.placeSpacers();
      return;
    }
    for (const [index, row] of this.made) {
      if (index >= from && index < to) continue;
      row.remove();
      this.made.delete(index);
    }
    const rows: HTMLElement[] = [];
    for (let i = from; i < to; i++) {
      let row = this.made.get(i);
      if (!row) {
        row = this.make(i);
        this.made.set(i, row);
      }
      rows.push(row);
    }
    this.from = from;
    this.to = to;
    this.before.after(...rows);
    this.placeSpacers();
  }

  private placeSpacers(): void {
    this.before.style.height = `${this.from * this.rowHeight}px`;
    this.after.style.height = `${(this.count - this.to) * this.rowHeight}px`;
  }
}
