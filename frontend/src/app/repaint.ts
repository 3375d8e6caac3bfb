// Redraws the live terminals when the window comes back, coalescing bursts.
import { appWindow } from '@bridge';
import { showFailure } from '../kit/toast';
import type { LiveTerminal } from '../state/runtime';

const SETTLE_MS = 150;

export function installRepaintHooks(liveSessions: Map<string, LiveTerminal>): void {
  let frame: number | null = null;
  let settle: ReturnType<typeof setTimeout> | null = null;

  const redrawSoon = () => {
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      for (const terminal of liveSessions.values()) terminal.redraw();
    });
  };
  const afterSettling = () => {
    if (settle !== null) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      redrawSoon();
    }, SETTLE_MS);
  };

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') redrawSoon();
  });
  window.addEventListener('focus', redrawSoon);
  void showFailure(appWindow.onFocusChanged((focused) => focused && redrawSoon()));
  void showFailure(appWindow.onResized(afterSettling));
  void showFailure(appWindow.onScaleChanged(afterSettling));
}
