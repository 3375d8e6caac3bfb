// The fake native side's state: configuration files, daemon sessions, the files
// of two nodes, the window and the native dialogs. A test sets the starting
// state in window.__FAKE_INIT__ before the page loads and reads or drives it
// through window.__fake.
import type { FeatherState, Launcher, Wing } from '../../src/commands/records';
import type { WireGlobalConfig, WireSessionInfo } from '../../src/commands/project_keys';

export interface FakeProject {
  id: string;
  name: string;
  dir: string;
  icon: string;
  color: string;
  lastOpenedAt: number;
  wings: Wing[];
  activeWingId: string;
  launchers?: Launcher[];
  // A project whose file does not read: every load fails with this text.
  loadError?: string;
}

export interface FakeDialog {
  kind: 'message' | 'confirm' | 'open';
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  answered?: boolean;
}

export interface FakeInit {
  global?: Partial<WireGlobalConfig>;
  projects?: FakeProject[];
  sessions?: WireSessionInfo[];
  inProcess?: number[];
  // node id ("local" or another) -> path -> "dir" or the file's bytes, one
  // character per byte (plain ASCII text reads as itself)
  files?: Record<string, Record<string, string>>;
  windowTitle?: string;
  // command name -> error text it fails with
  fail?: Record<string, string>;
  // commands that never answer
  hang?: string[];
  // answers of native confirmations, used in order; without one a confirmation waits for answerDialog
  confirmAnswers?: boolean[];
  // the folder the native folder chooser answers (null: cancelled); without one it waits
  openAnswer?: string | null;
  // what term_shell_kind answers (else "posix")
  shellKind?: string;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface FakeState {
  global: WireGlobalConfig;
  projects: Map<string, FakeProject>;
  sessions: WireSessionInfo[];
  inProcess: number[];
  detached: string[];
  files: Record<string, Record<string, string>>;
  window: { visible: boolean; focused: boolean; destroyed: boolean; title: string };
  fail: Record<string, string>;
  hang: Set<string>;
  confirmAnswers: boolean[];
  openAnswer: string | null | undefined;
  shellKind: string;
  calls: Call[];
  dialogs: FakeDialog[];
  listening: Set<string>;
  uuidCounter: number;
  // Set by the bridge core and the file commands (files.ts, webviews.ts).
  rawBody?: (id: number) => Uint8Array;
  sendToChannel?: (id: number, message: unknown) => void;
  // Raw bytes as the page extension hands them in: copied into the array the
  // channel offers for them when it offers one (counted), else as they are.
  sendBytes?: (id: number, bytes: Uint8Array) => void;
  placedBytes?: number;
  gate?: (cmd: string, args: Record<string, any>) => Promise<void> | void;
  extra: Record<string, any>;
}

export function createState(init: FakeInit): FakeState {
  const projects = new Map<string, FakeProject>();
  for (const p of init.projects ?? []) projects.set(p.id, structuredClone(p));
  return {
    global: {
      version: 1,
      quarnes: [...projects.keys()],
      activeQuarnId: null,
      sidebarCollapsed: true,
      railCollapsed: true,
      ...init.global,
    },
    projects,
    sessions: structuredClone(init.sessions ?? []),
    inProcess: [...(init.inProcess ?? [])],
    detached: [],
    files: structuredClone(init.files ?? { local: {} }),
    window: { visible: false, focused: false, destroyed: false, title: init.windowTitle ?? 'Quarn' },
    fail: { ...init.fail },
    hang: new Set(init.hang ?? []),
    confirmAnswers: [...(init.confirmAnswers ?? [])],
    openAnswer: init.openAnswer,
    shellKind: init.shellKind ?? 'posix',
    calls: [],
    dialogs: [],
    listening: new Set(),
    uuidCounter: 0,
    extra: {},
  };
}

// Only the keys a stored feather record keeps survive a save.
const FEATHER_KEYS = [
  'id', 'kind', 'name', 'rect', 'z', 'fontFamily', 'fontSize', 'lastCommand', 'pid', 'command', 'env', 'cwd',
  'sshUser', 'sshHost', 'path', 'url', 'epoch', 'lastOffset', 'nodeId',
] as const;

export function storedFeather(record: Record<string, unknown>): FeatherState {
  const out: Record<string, unknown> = {};
  for (const key of FEATHER_KEYS) if (record[key] !== undefined && record[key] !== null) out[key] = record[key];
  return structuredClone(out) as unknown as FeatherState;
}
