// The quit flow: every shown wing is saved, the user is asked when terminals are
// still open, daemon sessions are detached so they survive, and the window goes.
// Each step may fail or hang without keeping the application from ending.
import { appWindow, dialog, listen } from '@bridge';
import { commands, type PtyRef } from '../commands';
import { showFailure } from '../kit/toast';
import type { ProjectRuntime } from '../state/runtime';
import { ignoreFailure } from '../util/ignore_failure';

// A page step that has not settled by then is left behind.
export const QUIT_STEP_LIMIT_MS = 3000;

function bounded<T>(work: Promise<T>, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), QUIT_STEP_LIMIT_MS);
    void ignoreFailure(work, 'a quit step that fails is left behind, as one that hangs is', fallback)
      .then(resolve)
      .finally(() => clearTimeout(timer));
  });
}

export function openTerminalsText(count: number): string {
  return `${count} ${count === 1 ? 'terminal is' : 'terminals are'} still open.`;
}

export interface QuitDeps {
  runtimes: Map<string, ProjectRuntime>;
  saveRuntime(runtime: ProjectRuntime, wingId: string): void;
}

export function createQuitFlow(deps: QuitDeps): () => Promise<void> {
  let inProgress = false;

  async function saveAll(): Promise<void> {
    for (const runtime of deps.runtimes.values()) {
      for (const wingId of runtime.wings.keys()) {
        try {
          deps.saveRuntime(runtime, wingId);
        } catch (err) {
          console.error('saving a wing before quitting failed', err);
        }
        await ignoreFailure(runtime.layout.flush(), 'a wing save that fails during the quit is ignored; the quit goes on');
      }
    }
  }

  return async function quit(): Promise<void> {
    if (inProgress) return;
    inProgress = true;
    await bounded(saveAll(), undefined);
    // Without the list nothing is detached or killed: daemon sessions then
    // simply outlive the application.
    const ids = await bounded<PtyRef[] | null>(commands.ptyList(), null);
    if (ids && ids.length > 0) {
      // A confirmation that cannot be shown must not trap the user in the app.
      const question = dialog.confirm(openTerminalsText(ids.length), {
        title: 'Quit Quarn?',
        kind: 'warning',
        okLabel: 'Quit',
        cancelLabel: 'Cancel',
      });
      const ok = await showFailure(question, true);
      if (!ok) {
        inProgress = false;
        return;
      }
    }
    await bounded(appWindow.hide(), null);
    if (ids) {
      const sessions = ids.filter((id): id is string => typeof id === 'string');
      await bounded(sessions.length > 0 ? commands.ptyDetach(sessions) : commands.ptyKillAll(), null);
    }
    try {
      await appWindow.destroy();
    } catch (err) {
      // A window that stays must be visible and answer the next close request.
      console.error('failed to close the window', err);
      await showFailure(appWindow.show());
      inProgress = false;
    }
  };
}

export function installQuit(quit: () => Promise<void>): void {
  void appWindow.onCloseRequested((request) => {
    request.preventDefault();
    void quit();
  });
  void listen('menu:quit', () => void quit());
}
