// The launcher operations of the whole page: add, edit, duplicate, copy,
// paste, delete and reorder a project's launchers, and launching one into the
// active wing.
import { commands, type Launcher } from '../commands';
import type { FeatherOpeners, LauncherActions, LaunchValues, ProjectRuntime, WingRuntime } from '../state/runtime';
import { openFeatherDialog, type DialogNode } from './feather_dialog';
import { appendLauncher, removeLauncher, reorderLaunchers, replaceLauncher, sortByOrder, splitSshTarget } from './launcher_list';
import { showFailure, showToast } from '../kit/toast';
import { ignoreFailure } from '../util/ignore_failure';
import { CONTROL_CHARACTER_TEXT, SSH_TARGET_REFUSED_TEXT, holdsControlCharacter, sshTargetRefused } from '../terminal/startup_line';
import { nodeAllowsLaunch } from './node_check';

export type NodeNameLookup = (nodeId: string) => string | null;

export const LAUNCHER_ENV_REFUSED_TEXT = (label: string) =>
  `Launcher "${label}" was not opened: its environment must map names to texts.`;

// A stored record is outside input: an environment that is no object of
// texts would leave the terminal without its start-up line. Absent is none;
// anything else than texts is refused (null).
function launcherEnv(env: unknown): Record<string, string> | undefined | null {
  if (env === undefined || env === null) return undefined;
  if (typeof env !== 'object' || Array.isArray(env)) return null;
  return Object.values(env).every((v) => typeof v === 'string') ? (env as Record<string, string>) : null;
}

export interface LauncherControllerDeps {
  active(): ProjectRuntime | null;
  activeWingOf(runtime: ProjectRuntime): WingRuntime | undefined;
  quickAddQuarn(): void | Promise<unknown>;
  nodeName: NodeNameLookup;
  nodes(): readonly DialogNode[];
  setLaunchers(list: Launcher[], handlers: LauncherActions, nodeName: NodeNameLookup): void;
  openers: FeatherOpeners;
}

export interface LauncherController {
  launcherHandlers(runtime: ProjectRuntime): LauncherActions;
  addFeather(): Promise<void>;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const given = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
const copyOf = (l: Launcher) => structuredClone(l) as Launcher;

export function createLauncherController(deps: LauncherControllerDeps): LauncherController {
  // One slot for the whole page, so a launcher copied in one project pastes
  // into another.
  let copied: Launcher | null = null;
  const handlerSets = new WeakMap<ProjectRuntime, LauncherActions>();

  function commit(runtime: ProjectRuntime, list: Launcher[]): void {
    runtime.launchers = sortByOrder(list);
    void ignoreFailure(commands.configSaveLaunchers(runtime.id, runtime.launchers), 'a failed save of the launchers is not reported; the list stays as changed');
    if (deps.active() === runtime) deps.setLaunchers(runtime.launchers, launcherHandlers(runtime), deps.nodeName);
  }

  const dialogFor = (runtime: ProjectRuntime, initial?: Launcher) =>
    openFeatherDialog({ initial, projectDir: runtime.dir, nodes: deps.nodes() });

  async function edit(runtime: ProjectRuntime, launcher: Launcher): Promise<Launcher | null> {
    const result = await dialogFor(runtime, launcher);
    if (!result) return null;
    const next = replaceLauncher(runtime.launchers, result, launcher.order);
    if (next) commit(runtime, next);
    return { ...result, order: launcher.order };
  }

  async function launch(runtime: ProjectRuntime, launcher: Launcher): Promise<void> {
    const current = deps.active();
    const wing = current && deps.activeWingOf(current);
    if (!current || !wing) {
      await deps.quickAddQuarn();
      return;
    }
    const nodeId = given(launcher.nodeId);
    if (!(await nodeAllowsLaunch(nodeId, deps.nodeName))) return;
    const label = given(launcher.label);
    const kind = text(launcher.kind);
    const open = (spec: LaunchValues) =>
      showFailure(deps.openers.open(current, wing, spec, undefined, label));
    if (kind === 'files') {
      const path = given(launcher.path) ?? (nodeId && nodeId !== 'local' ? undefined : current.dir);
      return open({ kind: 'files', cwd: path, nodeId });
    }
    if (kind === 'browser') return open({ kind: 'browser', url: given(launcher.url) });
    if (kind === 'ssh') {
      let target = text(launcher.sshTarget).trim();
      let source = launcher;
      if (target === '') {
        // The runtime the launcher belongs to keeps the target, whichever is shown.
        const edited = await edit(runtime, launcher);
        target = text(edited?.sshTarget).trim();
        if (!edited || target === '') return;
        source = edited;
      }
      const { user, host } = splitSshTarget(target);
      if (sshTargetRefused({ kind: 'ssh', sshUser: user, sshHost: host })) {
        showToast(SSH_TARGET_REFUSED_TEXT);
        return;
      }
      if (holdsControlCharacter({ kind: 'ssh', sshUser: user, sshHost: host })) {
        showToast(CONTROL_CHARACTER_TEXT);
        return;
      }
      return open({ kind: 'ssh', sshUser: user, sshHost: host, nodeId: given(source.nodeId) });
    }
    const env = launcherEnv(launcher.env);
    if (env === null) {
      showToast(LAUNCHER_ENV_REFUSED_TEXT(label ?? text(launcher.id)));
      return;
    }
    const command = given(launcher.command);
    if (holdsControlCharacter({ kind, command, env })) {
      showToast(CONTROL_CHARACTER_TEXT);
      return;
    }
    return open({
      kind: kind === 'ai-term' ? 'ai-term' : 'term',
      command,
      env,
      cwd: given(launcher.cwd),
      nodeId,
    });
  }

  function launcherHandlers(runtime: ProjectRuntime): LauncherActions {
    const known = handlerSets.get(runtime);
    if (known) return known;
    const withNewId = async (source: Launcher, label?: string) => {
      const id = await commands.newUuidV7();
      const copy = copyOf(source);
      copy.id = id;
      if (label !== undefined) copy.label = label;
      commit(runtime, appendLauncher(runtime.launchers, copy));
    };
    const handlers: LauncherActions = {
      onLaunch: (launcher) => void launch(runtime, launcher),
      onEdit: (launcher) => void edit(runtime, launcher),
      onDuplicate: (launcher) => void showFailure(withNewId(launcher, `${text(launcher.label)} copy`)),
      onCopy: (launcher) => (copied = copyOf(launcher)),
      onPaste: () => {
        if (copied) void showFailure(withNewId(copied));
      },
      canPaste: () => copied !== null,
      onDelete: (launcher) => commit(runtime, removeLauncher(runtime.launchers, text(launcher.id))),
      onReorder: (ids) => commit(runtime, reorderLaunchers(runtime.launchers, ids)),
    };
    handlerSets.set(runtime, handlers);
    return handlers;
  }

  return {
    launcherHandlers,
    async addFeather() {
      const runtime = deps.active();
      if (!runtime) {
        await deps.quickAddQuarn();
        return;
      }
      const result = await dialogFor(runtime);
      if (result) commit(runtime, appendLauncher(runtime.launchers, result));
    },
  };
}
