// One small function per native command, grouped by family, each family in a
// file with its records; the page reaches the native side only through these
// (the window shell's plugins aside, which the bridge wraps).
import { invoke } from '@bridge';
import { call } from './call';
import { globalConfigFromWire, sessionsFromWire, type WireGlobalConfig, type WireSessionInfo } from './project_keys';
import type { FeatherState, Launcher, PtyRef, ProjectConfig, ProjectSummary, UpdateInfo, UsageStats, Wing } from './records';

export * from './records';
export { daemonCommands, type DaemonStatus, type DaemonVersionInfo, type NodeState, type PeerStatus } from './daemon';
export { FILE_CHUNK_MAX, fileCommands, fileFailure, FileFailure, type FileEntry, type FileFailureKind, type Preview } from './files';
export { nodeCommands, type NodeConfig } from './nodes';
export { ptyCommands, type PtySpawned, type PtySpawnRequest, type PtyStats } from './pty';
export { webviewCommands, type ViewBounds } from './webview';

export const commands = {
  configInit: () => call<WireGlobalConfig>('config_init').then(globalConfigFromWire),
  configListProjects: () => call<ProjectSummary[]>('config_list_quarnes'),
  configLoadProject: (id: string) => call<ProjectConfig>('config_load_quarn', { id }),
  configAddProject: (path: string, name: string) => call<ProjectSummary>('config_add_quarn', { path, name }),
  configSetActiveProject: (id: string) => call<null>('config_set_active_quarn', { id }),
  // The folder key is left out, not sent as null, when no folder is given: the
  // native side then keeps the stored folder.
  configUpdateProject: (id: string, name: string, icon: string, color: string, dir?: string) =>
    invoke<ProjectSummary>('config_update_quarn', dir === undefined ? { id, name, icon, color } : { id, name, icon, color, dir }),
  configRemoveProject: (id: string) => call<null>('config_remove_quarn', { id }),
  configReorderProjects: (ids: string[]) => call<null>('config_reorder_quarnes', { ids }),
  configSetSidebarCollapsed: (collapsed: boolean) => call<null>('config_set_sidebar_collapsed', { collapsed }),
  configSetRailCollapsed: (collapsed: boolean) => call<null>('config_set_rail_collapsed', { collapsed }),
  configSaveWing: (id: string, wingId: string, feathers: FeatherState[]) =>
    call<null>('config_save_wing', { id, wingId, feathers }),
  configSaveLaunchers: (id: string, launchers: Launcher[]) => call<null>('config_save_launchers', { id, launchers }),
  configSetActiveWing: (id: string, wingId: string) => call<null>('config_set_active_wing', { id, wingId }),
  configCreateWing: (id: string, name: string) => call<Wing>('config_create_wing', { id, name }),
  configRenameWing: (id: string, wingId: string, newName: string) =>
    call<null>('config_rename_wing', { id, wingId, newName }),
  configDeleteWing: (id: string, wingId: string) => call<null>('config_delete_wing', { id, wingId }),
  configReorderWings: (id: string, wingIds: string[]) => call<null>('config_reorder_wings', { id, wingIds }),
  newUuidV7: () => call<string>('new_uuid_v7'),
  termShellKind: () => call<string>('term_shell_kind'),
  daemonSessions: () => call<WireSessionInfo[]>('daemon_sessions').then(sessionsFromWire),
  ptyList: () => call<PtyRef[]>('pty_list'),
  ptyDetach: (ids: string[]) => call<null>('pty_detach', { ids }),
  ptyKillAll: () => call<null>('pty_kill_all'),
  quarnStats: () => call<UsageStats>('quarn_stats'),
  updateCheck: () => call<UpdateInfo>('update_check'),
};
