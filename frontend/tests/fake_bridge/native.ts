// The daemon, file, window and dialog commands of the fake native side.
import type { Handler } from './config';
import type { FakeDialog, FakeState } from './model';

function nodeFiles(s: FakeState, nodeId: unknown): Record<string, string> {
  const id = nodeId === null || nodeId === undefined || nodeId === 'local' ? 'local' : String(nodeId);
  const files = s.files[id];
  if (!files) throw 'remote file browsing requires a connected node';
  return files;
}

function parentOf(path: string): string | null {
  if (path === '/') return null;
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

function childrenOf(files: Record<string, string>, dir: string) {
  const prefix = dir.endsWith('/') ? dir : `${dir}/`;
  return Object.keys(files)
    .filter((p) => p.startsWith(prefix) && p !== dir && !p.slice(prefix.length).includes('/'))
    .map((p) => ({ name: p.slice(prefix.length), path: p, isDir: files[p] === 'dir', size: files[p] === 'dir' ? 0 : files[p].length }));
}

function waitForDialog(s: FakeState, kind: FakeDialog['kind'], args: Record<string, unknown>): Promise<unknown> {
  return new Promise((resolve) => s.dialogs.push({ kind, args, resolve }));
}

export const nativeCommands: Record<string, Handler> = {
  term_shell_kind: (s) => s.shellKind,
  daemon_sessions: (s) => structuredClone(s.sessions),
  pty_list: (s) => [...s.sessions.filter((x) => x.alive).map((x) => x.uuid), ...s.inProcess],
  pty_detach: (s, a) => ((s.detached = [...s.detached, ...a.ids]), null),
  pty_kill_all: (s) => {
    for (const session of s.sessions) session.alive = false;
    s.inProcess = [];
    return null;
  },
  fs_stat_path: (s, a) => {
    const files = nodeFiles(s, a.nodeId);
    if (!(a.path in files)) throw 'fs: cannot stat path: No such file or directory (os error 2)';
    const name = a.path.split('/').pop() || a.path;
    return { id: 1, entry: { name, path: a.path, isDir: files[a.path] === 'dir', size: files[a.path] === 'dir' ? 0 : files[a.path].length } };
  },
  fs_list_dir: (s, a) => {
    const files = nodeFiles(s, a.nodeId);
    if (files[a.path] !== 'dir') throw 'io: cannot list directory: No such file or directory (os error 2)';
    return { id: 1, path: a.path, parent: parentOf(a.path), entries: childrenOf(files, a.path) };
  },
  'plugin:fs|stat': (s, a) => {
    const files = nodeFiles(s, 'local');
    if (!(a.path in files)) throw `failed to get metadata of path: ${a.path}: No such file or directory (os error 2)`;
    const isDir = files[a.path] === 'dir';
    return { isFile: !isDir, isDirectory: isDir, isSymlink: false, size: isDir ? 0 : files[a.path].length, mtime: null };
  },
  'plugin:fs|read_dir': (s, a) =>
    childrenOf(nodeFiles(s, 'local'), a.path).map((e) => ({ name: e.name, isFile: !e.isDir, isDirectory: e.isDir, isSymlink: false })),
  'plugin:event|listen': (s, a) => (s.listening.add(a.event), null),
  'plugin:event|unlisten': (s, a) => (s.listening.delete(a.event), null),
  'plugin:window|show': (s) => ((s.window.visible = true), null),
  'plugin:window|hide': (s) => ((s.window.visible = false), null),
  'plugin:window|set_focus': (s) => ((s.window.focused = true), null),
  'plugin:window|destroy': (s) => ((s.window.destroyed = true), (s.window.visible = false), null),
  'plugin:window|title': (s) => s.window.title,
  'plugin:app|version': () => '0.1.31',
  'plugin:dialog|message': (s, a) => {
    const buttons = a.buttons as { ok: string; cancel?: string };
    if (buttons.cancel === undefined) {
      s.dialogs.push({ kind: 'message', args: a, resolve: () => {} });
      return null;
    }
    const answer = s.confirmAnswers.shift();
    if (answer !== undefined) {
      s.dialogs.push({ kind: 'confirm', args: a, resolve: () => {}, answered: true });
      return answer;
    }
    return waitForDialog(s, 'confirm', a);
  },
  'plugin:dialog|open': (s, a) => (s.openAnswer !== undefined ? s.openAnswer : waitForDialog(s, 'open', a)),
};
