// The changes of a project's launcher list, as pure functions: each answers
// the new list and leaves the old one alone.
import type { Launcher } from '../commands';

const idOf = (l: Launcher) => String(l.id);
const orderOf = (l: Launcher) => (typeof l.order === 'number' ? l.order : 0);

export function sortByOrder(list: readonly Launcher[]): Launcher[] {
  return [...list].sort((a, b) => orderOf(a) - orderOf(b));
}

export function nextOrder(list: readonly Launcher[]): number {
  return list.length === 0 ? 0 : Math.max(...list.map(orderOf)) + 1;
}

export function appendLauncher(list: readonly Launcher[], launcher: Launcher): Launcher[] {
  return [...list, { ...launcher, order: nextOrder(list) }];
}

// The edited record takes the place (and the order) of the one with its id;
// null when that launcher is gone.
export function replaceLauncher(list: readonly Launcher[], edited: Launcher, order: number | undefined): Launcher[] | null {
  const at = list.findIndex((l) => idOf(l) === idOf(edited));
  if (at < 0) return null;
  const next = [...list];
  next[at] = { ...edited, order: order ?? 0 };
  return next;
}

export function removeLauncher(list: readonly Launcher[], id: string): Launcher[] {
  return list.filter((l) => idOf(l) !== id);
}

// Ids that match nothing are skipped; launchers not named keep their relative
// order after the named ones.
export function reorderLaunchers(list: readonly Launcher[], ids: readonly string[]): Launcher[] {
  const byId = new Map(list.map((l) => [idOf(l), l]));
  const named: Launcher[] = [];
  for (const id of ids) {
    const l = byId.get(id);
    if (l && !named.includes(l)) named.push(l);
  }
  const rest = list.filter((l) => !named.includes(l));
  return [...named, ...rest].map((l, i) => ({ ...l, order: i }));
}

// "user@host", "@host" or a bare host; the user is absent when nothing stands
// before the first "@".
export function splitSshTarget(target: string): { user?: string; host: string } {
  const at = target.indexOf('@');
  if (at < 0) return { host: target.trim() };
  const host = target.slice(at + 1).trim();
  return at > 0 ? { user: target.slice(0, at), host } : { host };
}
