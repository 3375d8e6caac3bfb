// Which device drives a shared session, and the way to take it over.
import { icon } from '../kit/icons';
import { el } from '../util/dom';

export const WRITER_HINT_MS = 4_000;

export interface WriterPayload {
  uuid: string;
  writer: number | null;
  self: number | null;
}

export class WriterControl {
  readOnly = false;
  writerUnowned = false;
  readonly writerEl = el('div', 'term-writer');
  private hintEl: HTMLDivElement | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly body: HTMLElement,
    private readonly disposed: () => boolean,
    private readonly takeControl: () => void,
    private readonly setReadOnly: (readOnly: boolean) => void,
  ) {}

  mount(actions: HTMLElement): void {
    actions.append(this.writerEl);
  }

  onWriterChange(p: WriterPayload): void {
    if (this.disposed()) return;
    if (p.self === null || p.self === undefined) {
      this.readOnly = false;
      this.writerUnowned = false;
    } else {
      this.writerUnowned = p.writer === null;
      this.readOnly = p.writer !== p.self;
    }
    this.setReadOnly(this.readOnly);
    if (!this.readOnly) this.hideWriterHint();
    this.render();
  }

  private takeButton(): HTMLButtonElement {
    const b = el('button', 'term-take-control', 'Take control', {
      type: 'button',
      title: 'Make this device the one driving this terminal',
    });
    b.addEventListener('click', () => {
      this.takeControl();
      this.hideWriterHint();
    });
    return b;
  }

  private render(): void {
    if (!this.readOnly) return void this.writerEl.replaceChildren();
    const badge = this.writerUnowned
      ? el('span', 'term-idle', undefined, { title: 'No device is driving this terminal — take control to type' })
      : el('span', 'term-readonly', undefined, { title: 'Another device is driving this terminal' });
    badge.append(icon(this.writerUnowned ? 'key' : 'lock', 12), this.writerUnowned ? 'NOT DRIVING' : 'READ-ONLY');
    this.writerEl.replaceChildren(badge, this.takeButton());
  }

  showWriterHint(): void {
    if (!this.readOnly || this.disposed()) return;
    if (!this.hintEl) {
      this.hintEl = el('div', 'term-writer-hint');
      const label = this.writerUnowned ? 'No device is driving this terminal.' : 'Another device is driving this terminal.';
      this.hintEl.append(el('span', 'term-writer-hint-label', label), this.takeButton());
      this.body.append(this.hintEl);
    }
    if (this.hintTimer !== null) clearTimeout(this.hintTimer);
    this.hintTimer = setTimeout(() => this.hideWriterHint(), WRITER_HINT_MS);
  }

  hideWriterHint(): void {
    if (this.hintTimer !== null) clearTimeout(this.hintTimer);
    this.hintTimer = null;
    this.hintEl?.remove();
    this.hintEl = null;
  }
}
