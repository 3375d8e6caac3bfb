// The count of page overlays that native web views must not cover.
import { signal } from '@preact/signals-core';

export const openOverlays = signal(0);

export function acquireOverlay(): () => void {
  openOverlays.value += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    openOverlays.value = Math.max(0, openOverlays.value - 1);
  };
}
