// The page-wide observable ids of the shown project and wing, set together only
// by wing activation.
import { batch, signal } from '@preact/signals-core';

export const activeProjectId = signal<string | null>(null);
export const activeWingId = signal<string | null>(null);

export function setActiveIds(projectId: string, wingId: string): void {
  batch(() => {
    activeProjectId.value = projectId;
    activeWingId.value = wingId;
  });
}
