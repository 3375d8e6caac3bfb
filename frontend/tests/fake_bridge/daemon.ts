// The fake local daemon's status, restart, version and node states.
import type { Handler } from './config';
import type { FakeState } from './model';

export interface DaemonInit {
  running?: boolean;
  pid?: number;
  startedAt?: number;
  version?: string;
  required?: string;
  nodeStates?: Array<Record<string, unknown>>;
  // The answer of quarn_stats; absent: the command fails.
  stats?: Record<string, unknown>;
  // The answers of update_check, used in order; the last one stays.
  updates?: Array<Record<string, unknown>>;
}

export const daemon = { init: {} as DaemonInit, restarts: 0, opened: [] as string[] };

const alive = (s: FakeState) => s.sessions.filter((x) => x.alive).length;

export const daemonCommands: Record<string, Handler> = {
  daemon_status: (s) =>
    daemon.init.running === false
      ? { running: false, sessionCount: 0, pid: null, startedAt: null }
      : { running: true, sessionCount: alive(s), pid: daemon.init.pid ?? 31337, startedAt: daemon.init.startedAt ?? Date.now() - 3_725_000 },
  daemon_restart: (s) => {
    daemon.restarts += 1;
    for (const x of s.sessions) x.alive = false;
    daemon.init.running = true;
    daemon.init.startedAt = Date.now();
    return { running: true, sessionCount: 0 };
  },
  daemon_version_info: (s) => {
    const version = daemon.init.version ?? '0.1.31';
    const required = daemon.init.required ?? '0.1.31';
    const running = daemon.init.running !== false;
    return { running, matches: version === required, daemonVersion: version, requiredDaemonVersion: required, liveSessions: running ? alive(s) : 0 };
  },
  quarn_stats: () => {
    if (!daemon.init.stats) throw 'poisoned lock: another task failed inside';
    return structuredClone(daemon.init.stats);
  },
  node_states: () => structuredClone(daemon.init.nodeStates ?? []),
  update_check: () => {
    const list = daemon.init.updates ?? [];
    const answer = list.length > 1 ? list.shift() : list[0];
    return answer ?? { available: false, current: '0.1.31', latest: '0.1.31', url: '', pubDate: null };
  },
  'plugin:opener|open_url': (_s, a) => ((daemon.opened = [...daemon.opened, a.url]), null),
};
