// Short notices at the bottom of the window.
import { el, removeAfterTransition } from '../util/dom';

const SHOWN_MS = 2400;
const FADE_MAX_MS = 400;

let host: HTMLDivElement | null = null;

export function showToast(text: string): void {
  if (!host || !host.isConnected) {
    host = el('div', 'toast-host');
    document.body.append(host);
  }
  const toast = el('div', 'toast', text, { role: 'status' });
  host.append(toast);
  requestAnimationFrame(() => toast.classList.add('is-shown'));
  setTimeout(() => {
    toast.classList.remove('is-shown');
    removeAfterTransition(toast, FADE_MAX_MS);
  }, SHOWN_MS);
}
