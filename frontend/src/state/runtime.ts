// The in-memory records of opened projects and wings, and the seams through
// which the canvas, the feather list and the feather openers plug in.
import type { FeatherState, Launcher } from '../commands';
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

export type FeatherOpener = (
  runtime: ProjectRuntime,
  wing: WingRuntime,
  launch: LaunchValues,
  saved?: FeatherState,
  label?: string,
) => Promise<void>;

export interface FeatherOpeners {
  openTerminal: FeatherOpener;
  openFileBrowser: FeatherOpener;
  openBrowser: FeatherOpener;
}

// A live terminal feather as the page-wide maps see it.
export interface LiveTerminal {
  redraw(): void;
}
