// The kinds of feather a page opens. The feature that builds a kind's content
// declares it once, with registerFeatherKind; the feather host opens any
// launch or saved record by the kind registered for it.
import type { FeatherState } from '../commands';
import type { FeatherHandle } from './canvas_types';
import type { LaunchValues, ProjectRuntime, WingRuntime } from './runtime';

// What a feather's content gets from its host.
export interface FeatherContext {
  id: string;
  runtime: ProjectRuntime;
  handle: FeatherHandle;
  launch: LaunchValues;
  saved?: FeatherState;
  name: string;
  // The wing the feather lives in now (it changes on a move).
  owner(): WingRuntime;
  // The feather publishes a new name or busy state; the wing is saved. The
  // window title stays the content's own (a terminal adds its size to it).
  publish(state: { name?: string; busy?: boolean }): void;
  save(): void;
}

// The content of one feather: the kind-specific keys of its record and its
// statistics.
export interface FeatherContent {
  record(): Partial<FeatherState>;
  pid?(): number | null;
  stats?(): unknown;
}

export type ContentBuilder = (ctx: FeatherContext) => FeatherContent;

export interface FeatherKindDeclaration {
  kind: string;
  // The record kinds it opens besides its own (a terminal's term, ssh and ai-term).
  opens?: readonly string[];
  // The icon of its list entries, by the kind its record names.
  icon: string | ((recordKind: string) => string);
  // The window title until the content sets its own.
  firstTitle: string;
  // The name of a new feather that has no saved name and no launcher label;
  // the first title when absent.
  firstName?(launch: LaunchValues, windowNumber: number): string;
  // Whether its window shows the node it runs on; a web page runs here alone.
  showsNode: boolean;
  build: ContentBuilder;
}

export interface FeatherKinds {
  // A record kind is registered once; a second claim is a fault of the page.
  registerFeatherKind(kind: FeatherKindDeclaration): void;
  // The kind that opens records of this kind, when one is registered.
  opening(recordKind: string): FeatherKindDeclaration | undefined;
}

export function createFeatherKinds(): FeatherKinds {
  const byRecordKind = new Map<string, FeatherKindDeclaration>();
  return {
    registerFeatherKind(kind) {
      const names = [kind.kind, ...(kind.opens ?? [])];
      const taken = names.find((name) => byRecordKind.has(name));
      if (taken !== undefined) throw new Error(`the feather kind "${taken}" is registered twice`);
      for (const name of names) byRecordKind.set(name, kind);
    },
    opening: (recordKind) => byRecordKind.get(recordKind),
  };
}

export function kindIcon(kind: FeatherKindDeclaration, recordKind: string): string {
  return typeof kind.icon === 'string' ? kind.icon : kind.icon(recordKind);
}
