// The page-wide file clipboard: copy or cut in one browser, paste in any other.
import { signal } from '@preact/signals-core';

export interface ClipItem {
  path: string;
  nodeId: string;
  mode: 'copy' | 'move';
}

const item = signal<ClipItem | null>(null);

export const fileClipboard = {
  set: (value: ClipItem) => void (item.value = { ...value }),
  read: (): ClipItem | null => (item.value ? { ...item.value } : null),
  has: () => item.value !== null,
  clear: () => void (item.value = null),
  // Runs fn now and on every change; answers the unsubscribe function.
  subscribe: (fn: (has: boolean) => void) => item.subscribe((v) => fn(v !== null)),
};
