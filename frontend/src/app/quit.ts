// The quit flow: every shown wing is saved, the user is asked when terminals are
// still open, daemon sessions are detached so they survive, and the window goes.
// Each step may fail or hang without keeping the application from ending.
import { appWindow, dialog, listen } from '@bridge';
import { commands, type PtyRef } from '../commands';
import type { ProjectRuntime } from '../state/runtime';

// A page step that has not settled by then is left behind.
export const QUIT_STEP_LIMIT_MS = 3000;

function bounded<T>(work: Promise<T>, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), QUIT_STEP_LIMIT_MS);
    work.then(
      (value) => resolve(value),
      () => resolve(fallback),
    ).finally(() => clearTimeout(timer));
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
        await runtime.layout.flush().catch(() => {});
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
      const ok = await dialog
        .confirm(openTerminalsText(ids.length), { title: 'Quit Quarn?', kind: 'warning', okLabel: 'Quit', cancelLabel: 'Cancel' })
        .catch(() => true);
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
      await appWindow.show().catch(() => {});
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
