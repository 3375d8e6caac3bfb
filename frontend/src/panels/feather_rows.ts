// The rows of the Feathers table: every feather open in the page, then each
// live daemon session that no wing shows; and killing one of them.
import type { ProjectSummary, SessionInfo } from '../commands';
import type { FeatherHandle, FeatherMeta } from '../state/runtime';
import { ptyCommands } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';

export interface FeatherRow {
  uuid: string;
  project: string;
  workspace: string;
  name: string;
  pid: number | null;
  cpu: number | null;
  memoryBytes: number | null;
  runtimeMs: number;
  orphan: boolean;
}

export interface RowsRuntime {
  id: string;
  name: string;
  wings: Map<string, { wingName: string; handles: Map<string, FeatherHandle>; meta: Map<string, FeatherMeta> }>;
}

export interface RowsDeps {
  runtimes: Map<string, RowsRuntime>;
  store: {
    list(): ProjectSummary[];
    wingName(id: string, wingId: string): string | undefined;
    featherName(id: string, featherId: string): string | undefined;
    featherWing(id: string, featherId: string): string | undefined;
  };
  sessions(): SessionInfo[];
  setSessions(list: SessionInfo[]): void;
}

const DASH = '—';
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

function statsOf(value: unknown): { cpu: number | null; memoryBytes: number | null } {
  const s = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    cpu: typeof s.cpu === 'number' ? s.cpu : null,
    memoryBytes: typeof s.memoryBytes === 'number' ? s.memoryBytes : null,
  };
}

function defaultName(kind: string): string {
  if (kind === 'ai-term') return 'claude';
  if (kind === 'ssh') return 'ssh';
  return 'zsh';
}

export function featherRows(deps: RowsDeps, now = Date.now()): FeatherRow[] {
  const sessions = deps.sessions();
  const started = new Map<string, number>();
  for (const s of sessions) if (s.spawnedAt > 0) started.set(s.uuid, s.spawnedAt);
  const rows: FeatherRow[] = [];
  const seen = new Set<string>();
  for (const runtime of deps.runtimes.values()) {
    for (const wing of runtime.wings.values()) {
      for (const [uuid, meta] of wing.meta) {
        const since = started.get(uuid) ?? meta.spawnedAt() ?? now;
        rows.push({
          uuid, project: runtime.name, workspace: wing.wingName, name: meta.name(), pid: meta.pid(),
          ...statsOf(meta.stats?.()), runtimeMs: now - since, orphan: false,
        });
        seen.add(uuid);
      }
    }
  }
  for (const s of sessions) {
    if (!s.alive || seen.has(s.uuid)) continue;
    seen.add(s.uuid);
    const runtime = s.projectId ? deps.runtimes.get(s.projectId) : undefined;
    const entry = s.projectId ? deps.store.list().find((p) => p.id === s.projectId) : undefined;
    const known = runtime !== undefined || entry !== undefined;
    const projectId = s.projectId ?? '';
    // The wing that stores the feather: the daemon's record keeps the wing a
    // session was spawned in, which a move to another wing does not change.
    const wingId = (known ? deps.store.featherWing(projectId, s.uuid) : undefined) ?? s.wingId ?? '';
    const wingName = (runtime && wingId ? runtime.wings.get(wingId)?.wingName : undefined) ?? (known && wingId ? deps.store.wingName(projectId, wingId) : undefined);
    rows.push({
      uuid: s.uuid,
      project: runtime?.name ?? entry?.name ?? DASH,
      workspace: wingName ?? DASH,
      name: (known ? deps.store.featherName(projectId, s.uuid) : undefined) ?? defaultName(s.kind),
      pid: s.shellPid,
      cpu: s.cpu,
      memoryBytes: s.memoryBytes,
      runtimeMs: s.spawnedAt > 0 ? now - s.spawnedAt : 0,
      orphan: !known,
    });
  }
  return rows.sort(
    (a, b) =>
      Number(a.orphan) - Number(b.orphan) ||
      collator.compare(a.project, b.project) ||
      b.runtimeMs - a.runtimeMs ||
      collator.compare(a.name, b.name),
  );
}

// A feather open in the page closes through its window (a terminal's close
// ends its session); anything else is a session of this machine's daemon.
export async function killFromTable(deps: RowsDeps, row: FeatherRow): Promise<void> {
  for (const runtime of deps.runtimes.values()) {
    for (const wing of runtime.wings.values()) {
      const handle = wing.handles.get(row.uuid);
      if (handle) return void handle.close();
    }
  }
  await ignoreFailure(ptyCommands.kill(row.uuid), 'pty_kill from the table is ignored when it fails; the row goes all the same');
  deps.setSessions(deps.sessions().filter((s) => s.uuid !== row.uuid));
}
