// Counts the running feathers: every feather open in the page, plus each live
// daemon session that no wing shows.
import type { SessionInfo } from '../commands';

export interface TotalsRuntime {
  wings: Map<string, { providers: Map<string, unknown> }>;
}

export function totalFeathers(runtimes: Iterable<TotalsRuntime>, sessions: SessionInfo[]): number {
  const ids = new Set<string>();
  for (const runtime of runtimes) for (const wing of runtime.wings.values()) for (const id of wing.providers.keys()) ids.add(id);
  let total = ids.size;
  for (const s of sessions) if (s.alive && !ids.has(s.uuid)) total += 1;
  return total;
}
