// The progress cards of the transfers a browser receives.
import { icon } from '../../kit/icons';
import { el } from '../../util/dom';
import { formatSize } from '../../util/format';
import type { TransferProgress } from './engine';
import { shownName } from '../names';

export const CARD_REMOVAL_MS = 1400;

export interface TransferCard {
  update(p: TransferProgress): void;
  // `skipped`: the entries left out, which the card keeps showing until dismissed.
  succeed(skipped?: string[]): void;
  fail(text: string): void;
}

export class TransfersPanel {
  readonly el = el('div', 'fb-transfers');

  constructor(host: HTMLElement) {
    host.append(this.el);
  }

  start(id: number, label: string, onCancel: () => void): TransferCard {
    const card = el('div', 'fb-transfer', undefined, { 'data-transfer-id': id });
    const row = el('div', 'fb-transfer-row');
    const text = el('span', 'fb-transfer-label', label);
    const button = el('button', 'fb-transfer-cancel', undefined, { type: 'button', title: 'Cancel' });
    button.append(icon('x', 13));
    button.addEventListener('click', onCancel);
    row.append(text, button);
    const track = el('div', 'fb-transfer-track');
    const fill = el('div', 'fb-transfer-fill');
    track.append(fill);
    card.append(row, track);
    this.el.append(card);
    return {
      update(p) {
        text.textContent =
          p.total > 0
            ? `Copying ${shownName(p.file)} — ${formatSize(p.copied)} / ${formatSize(p.total)}`
            : `Copying ${shownName(p.file)} — ${formatSize(p.copied)}`;
        card.classList.toggle('is-indeterminate', p.total <= 0);
        if (p.total > 0) fill.style.width = `${Math.min(100, Math.round((p.copied / p.total) * 100))}%`;
      },
      succeed(skipped = []) {
        card.classList.remove('is-indeterminate');
        card.classList.add('is-done');
        fill.style.width = '100%';
        if (skipped.length === 0) {
          text.textContent = 'Done';
          button.remove();
          setTimeout(() => card.remove(), CARD_REMOVAL_MS);
          return;
        }
        card.classList.add('is-skipped');
        const count = skipped.length === 1 ? '1 entry' : `${skipped.length} entries`;
        text.textContent = `Done — skipped ${count}: ${skipped.map(shownName).join(', ')}`;
        text.title = text.textContent;
        const dismiss = button.cloneNode(false) as HTMLButtonElement;
        dismiss.title = 'Dismiss';
        dismiss.append(icon('x', 13));
        dismiss.addEventListener('click', () => card.remove(), { once: true });
        button.replaceWith(dismiss);
      },
      fail(message) {
        card.classList.remove('is-indeterminate');
        card.classList.add('is-error');
        text.textContent = shownName(message);
        const dismiss = button.cloneNode(false) as HTMLButtonElement;
        dismiss.title = 'Dismiss';
        dismiss.append(icon('x', 13));
        dismiss.addEventListener('click', () => card.remove(), { once: true });
        button.replaceWith(dismiss);
      },
    };
  }

  dispose(): void {
    this.el.remove();
  }
}
