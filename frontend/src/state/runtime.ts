// The in-memory records of opened projects and wings, and the seams through
// which the canvas, the feather list, the feather openers and the launcher
// actions plug in.
import type { FeatherState, Launcher, Wing } from '../commands';
import type { WingFeatherList } from './feather_list';
import type { WingSaver } from './wing_saver';

export { WingFeatherList } from './feather_list';

import type { FeatherCanvas, FeatherHandle } from './canvas_types';

export type { FeatherCanvas, FeatherHandle };

export interface FeatherMeta {
  spawnedAt(): number | null;
  name(): string;
  pid(): number | null;
  stats?(): unknown;
}

export interface WingRuntime {
  wingId: string;
  wingName: string;
  layer: HTMLDivElement;
  canvas: FeatherCanvas;
  sessions: WingFeatherList;
  providers: Map<string, () => FeatherState>;
  handles: Map<string, FeatherHandle>;
  meta: Map<string, FeatherMeta>;
  hydrated: boolean;
}

export interface ProjectRuntime {
  id: string;
  dir: string;
  name: string;
  layout: WingSaver;
  quarnLayer: HTMLDivElement;
  wings: Map<string, WingRuntime>;
  activeWingId: string;
  launchers: Launcher[];
}

// What a feather is opened from.
export interface LaunchValues {
  kind: string;
  sshUser?: string;
  sshHost?: string;
  command?: string;
  env?: Record<string, string>;
  cwd?: string;
  nodeId?: string;
  // A web feather's start address.
  url?: string;
}

// Opens a feather of the registered kind that opens `launch.kind`.
export type FeatherOpener = (
  runtime: ProjectRuntime,
  wing: WingRuntime,
  launch: LaunchValues,
  saved?: FeatherState,
  label?: string,
) => Promise<void>;

export interface FeatherOpeners {
  open: FeatherOpener;
  // Marks the wing hydrated, then opens its saved feathers one after another.
  hydrateWing(runtime: ProjectRuntime, wing: WingRuntime, record: Wing): Promise<void>;
}

// What the launcher controller does with a project's launchers, as the rail
// offers it.
export interface LauncherActions {
  onLaunch(launcher: Launcher): void;
  onEdit(launcher: Launcher): void;
  onDuplicate(launcher: Launcher): void;
  onCopy(launcher: Launcher): void;
  onPaste(): void;
  canPaste(): boolean;
  onDelete(launcher: Launcher): void;
  onReorder(ids: string[]): void;
}

// A live terminal feather as the page-wide maps see it.
export interface LiveTerminal {
  redraw(): void;
}
