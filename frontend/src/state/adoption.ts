// Turns daemon sessions of a project that no feather shows back into terminal
// feathers, once per project after its hydration.
import { commands, type FeatherState, type Wing } from '../commands';
import type { FeatherOpener, ProjectRuntime } from './runtime';
import { ignoreFailure } from '../util/ignore_failure';

const TERMINAL_KINDS = new Set(['term', 'ssh', 'ai-term']);
const ADOPTED_NAME: Record<string, string> = { term: 'zsh', ssh: 'ssh', 'ai-term': 'claude' };

export interface AdoptionDeps {
  runtimes: Map<string, ProjectRuntime>;
  open: FeatherOpener;
  // The project's stored wing records: a feather of a wing not shown yet is
  // no orphan, wherever the daemon's record says its session began (a
  // terminal moved to another wing keeps the wing it was spawned in there).
  stored: Wing[];
}

export async function adoptOrphans(runtime: ProjectRuntime, deps: AdoptionDeps): Promise<void> {
  const sessions = await ignoreFailure(commands.daemonSessions(), 'without the session list there is no adoption in this pass', null);
  if (sessions === null) return;
  const open = new Set<string>();
  for (const rt of deps.runtimes.values()) for (const wing of rt.wings.values()) for (const id of wing.providers.keys()) open.add(id);
  for (const wing of deps.stored) for (const feather of wing.feathers) open.add(feather.id);

  let i = 0;
  for (const session of sessions) {
    if (!session.alive || open.has(session.uuid) || !TERMINAL_KINDS.has(session.kind) || session.projectId !== runtime.id) continue;
    const own = session.wingId !== null ? runtime.wings.get(session.wingId) : undefined;
    const wing = own ?? runtime.wings.get(runtime.activeWingId);
    if (!wing || !wing.hydrated) continue;
    open.add(session.uuid);
    const o = 32 + (i % 8) * 28;
    i++;
    const saved: FeatherState = {
      id: session.uuid,
      kind: session.kind,
      name: ADOPTED_NAME[session.kind],
      rect: { x: o, y: o, width: 720, height: 440 },
      z: 0,
    };
    await deps.open(runtime, wing, { kind: session.kind }, saved);
  }
}
