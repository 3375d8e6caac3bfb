// The native side's records and arguments name a project "quarn" in three
// keys, which its stored files and the daemon's session records keep; the page
// says project. These translations are the only code that knows those keys.
import type { GlobalConfig, SessionInfo } from './records';

// The global configuration as config_init answers it.
export type WireGlobalConfig = Omit<GlobalConfig, 'projectIds' | 'activeProjectId'> & {
  quarnes: string[];
  activeQuarnId: string | null;
};

// A session as daemon_sessions lists it.
export type WireSessionInfo = Omit<SessionInfo, 'projectId'> & { quarnId: string | null };

export function globalConfigFromWire({ quarnes, activeQuarnId, ...rest }: WireGlobalConfig): GlobalConfig {
  return { ...rest, projectIds: quarnes, activeProjectId: activeQuarnId };
}

export function sessionsFromWire(list: WireSessionInfo[]): SessionInfo[] {
  return list.map(({ quarnId, ...rest }) => ({ ...rest, projectId: quarnId }));
}

// pty_spawn's arguments: the session records the project it was started for.
export function spawnArgsToWire<A extends { projectId?: string }>({ projectId, ...rest }: A): Omit<A, 'projectId'> & { quarnId?: string } {
  return { ...rest, quarnId: projectId };
}
