// Short notices at the bottom of the window.
import { el, removeAfterTransition } from '../util/dom';
import { failureText } from '../util/ignore_failure';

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

// A failure that nothing else reports is shown as a toast with its text as it
// came; the promise then answers `fallback`.
export function showFailure(promise: Promise<unknown>): Promise<void>;
export function showFailure<T, F>(promise: Promise<T>, fallback: F): Promise<T | F>;
export function showFailure<T, F>(promise: Promise<T>, fallback?: F): Promise<T | F | undefined> {
  return promise.catch((err: unknown) => {
    showToast(failureText(err));
    return fallback;
  });
}
