// The native side's records as the page receives them (JSON, camelCase keys),
// with the keys that name a project "quarn" translated (project_keys.ts).

export interface GlobalConfig {
  version: number;
  projectIds: string[];
  activeProjectId: string | null;
  sidebarCollapsed: boolean;
  railCollapsed: boolean;
}

export interface ProjectSummary {
  id: string;
  path: string;
  name: string;
  isActive?: boolean;
  icon: string;
  color: string;
  lastOpenedAt: number;
  // Only for a project whose file cannot be read or parsed: the failure,
  // which names the file. The other fields are then blank.
  loadError?: string;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FeatherState {
  id: string;
  kind: string;
  name: string;
  rect: Rect;
  z: number;
  fontFamily?: string;
  fontSize?: number;
  lastCommand?: string;
  pid?: number;
  command?: string;
  env?: Record<string, string>;
  cwd?: string;
  sshUser?: string;
  sshHost?: string;
  path?: string;
  url?: string;
  epoch?: string;
  lastOffset?: number;
  nodeId?: string;
  minimized?: boolean;
  maximized?: boolean;
  restoreRect?: Rect;
  fullAccess?: boolean;
}

export interface Wing {
  id: string;
  name: string;
  feathers: FeatherState[];
}

export type Launcher = Record<string, unknown> & { order?: number };

export interface ProjectConfig {
  wings: Wing[];
  activeWingId: string;
  launchers?: Launcher[];
}

export interface SessionInfo {
  uuid: string;
  shellPid: number | null;
  kind: string;
  cwd: string | null;
  alive: boolean;
  spawnedAt: number;
  projectId: string | null;
  wingId: string | null;
  cpu: number | null;
  memoryBytes: number | null;
}

// A terminal: a daemon session's UUID text or an in-process terminal's number.
export type PtyRef = string | number;

export interface ProcessUsage {
  pid: number;
  cpu: number | null;
  memoryBytes: number;
}

// The application's and its daemon's CPU and memory.
export interface UsageStats {
  cpu: number;
  memoryBytes: number;
  app: ProcessUsage | null;
  daemon: ProcessUsage | null;
}

export interface UpdateInfo {
  available: boolean;
  current: string;
  latest: string;
  url: string;
  pubDate: string | null;
}
