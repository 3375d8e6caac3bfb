// The progress cards of the transfers a browser receives.
import { icon } from '../../kit/icons';
import { el } from '../../util/dom';
import { formatSize } from '../../util/format';
import type { TransferProgress } from './engine';
import { shownName } from '../names';

export const CARD_REMOVAL_MS = 1400;

export interface TransferCard {
  update(p: TransferProgress): void;
  // With a notice the card says it and stays until dismissed.
  succeed(notice?: string | null): void;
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
    // The cancel button becomes the one that removes the card.
    const dismissible = () => {
      const dismiss = button.cloneNode(false) as HTMLButtonElement;
      dismiss.title = 'Dismiss';
      dismiss.append(icon('x', 13));
      dismiss.addEventListener('click', () => card.remove(), { once: true });
      button.replaceWith(dismiss);
    };
    return {
      update(p) {
        text.textContent =
          p.total > 0
            ? `Copying ${shownName(p.file)} — ${formatSize(p.copied)} / ${formatSize(p.total)}`
            : `Copying ${shownName(p.file)} — ${formatSize(p.copied)}`;
        card.classList.toggle('is-indeterminate', p.total <= 0);
        if (p.total > 0) fill.style.width = `${Math.min(100, Math.round((p.copied / p.total) * 100))}%`;
      },
      succeed(notice) {
        card.classList.remove('is-indeterminate');
        card.classList.add('is-done');
        text.textContent = notice ? shownName(notice) : 'Done';
        fill.style.width = '100%';
        if (!notice) {
          button.remove();
          setTimeout(() => card.remove(), CARD_REMOVAL_MS);
          return;
        }
        card.classList.add('has-notice');
        text.title = text.textContent;
        dismissible();
      },
      fail(message) {
        card.classList.remove('is-indeterminate');
        card.classList.add('is-error');
        text.textContent = shownName(message);
        dismissible();
      },
    };
  }

  dispose(): void {
    this.el.remove();
  }
}
