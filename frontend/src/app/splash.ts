// The start splash: its version line, the copy kept for the About screen, and
// its removal once the boot is done and its minimum time has passed.
import { removeAfterTransition } from '../util/dom';

export const SPLASH_MIN_MS = 3299;
const FADE_MAX_MS = 400;

export function prepareSplash(version: string): HTMLElement | null {
  const splash = document.getElementById('splash');
  if (!splash) return null;
  const line = splash.querySelector('.splash-version');
  if (line) line.textContent = `v${version}`;
  return splash.cloneNode(true) as HTMLElement;
}

export function fadeOut(node: HTMLElement): void {
  node.classList.add('is-hiding');
  removeAfterTransition(node, FADE_MAX_MS);
}

export async function removeSplash(startedAt: number): Promise<void> {
  const wait = startedAt + SPLASH_MIN_MS - performance.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  const splash = document.getElementById('splash');
  if (splash) fadeOut(splash);
}
