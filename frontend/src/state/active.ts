// The page-wide observable ids of the shown project and wing, set together only
// by wing activation.
import { batch, signal } from '@preact/signals-core';

export const activeQuarnId = signal<string | null>(null);
export const activeWingId = signal<string | null>(null);

export function setActiveIds(quarnId: string, wingId: string): void {
  batch(() => {
    activeQuarnId.value = quarnId;
    activeWingId.value = wingId;
  });
}
