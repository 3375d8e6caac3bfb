// The global keys for wings and projects, seen before any feather.
import type { ConfigStore } from '../state/config_store';
import type { Workspace } from './workspace';
import { platform } from '../util/platform';

export function neighbour<T>(list: readonly T[], item: T, step: 1 | -1): T | undefined {
  const at = list.indexOf(item);
  if (at < 0 || list.length < 2) return undefined;
  return list[(at + step + list.length) % list.length];
}

export function installShortcuts(workspace: Workspace, store: ConfigStore): void {
  const onMac = platform === 'mac';
  window.addEventListener(
    'keydown',
    (e) => {
      const runtime = workspace.activeRuntime();
      if (!runtime || e.target instanceof HTMLInputElement) return;
      if (!(onMac ? e.metaKey : e.ctrlKey) || e.altKey) return;
      const wingIds = [...runtime.wings.keys()];
      let act: (() => void) | undefined;
      if (e.shiftKey) {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          const id = neighbour(wingIds, runtime.activeWingId, e.key === 'ArrowRight' ? 1 : -1);
          if (id !== undefined) act = () => void workspace.activateWing(runtime, id);
        } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          const ids = store.list().map((p) => p.id);
          const id = neighbour(ids, runtime.id, e.key === 'ArrowDown' ? 1 : -1);
          if (id !== undefined) act = () => void workspace.switchQuarn(id);
        }
      } else {
        const digit = /^Digit([1-9])$/.exec(e.code);
        const id = digit ? wingIds[Number(digit[1]) - 1] : undefined;
        if (id !== undefined) act = () => void workspace.activateWing(runtime, id);
      }
      if (!act) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    },
    true,
  );
}
