// The file commands of the fake native side over the files of its nodes: the
// node commands (fs_*), this machine's listing and working folder, and the
// file-system plugin with open files and folder watches. File contents are
// byte strings, one character per byte.
import type { Handler } from './config';
import type { FakeState } from './model';

type Files = Record<string, string>;
const CHUNK = 262_144;

interface Extra {
  mtimes: Record<string, number>;
  open: Map<number, { path: string; pos: number; write: boolean }>;
  copies: Map<number, Copy>;
  nextRid: number;
  watches: Map<number, { paths: string[]; channel: number }>;
  holds: Map<string, { count: number; waiters: Array<() => void> }>;
  cwd: Record<string, string>;
  links: Set<string>;
}

function extra(s: FakeState): Extra {
  s.extra.files ??= { mtimes: {}, open: new Map(), copies: new Map(), nextRid: 1, watches: new Map(), holds: new Map(), cwd: {}, links: new Set() };
  return s.extra.files as Extra;
}

function nodeFiles(s: FakeState, nodeId: unknown): Files {
  const id = nodeId === null || nodeId === undefined || nodeId === 'local' ? 'local' : String(nodeId);
  const files = s.files[id];
  if (!files) throw 'remote file browsing requires a connected node';
  return files;
}

const local = (s: FakeState) => nodeFiles(s, 'local');

function parentOf(path: string): string | null {
  if (/^[A-Za-z]:/.test(path)) {
    // A node that runs Windows: backslashes cut, and a drive's root is "C:\".
    const t = path.replace(/\\+$/, '');
    const cut = t.lastIndexOf('\\');
    if (cut < 0) return null;
    return cut === 2 ? t.slice(0, 3) : t.slice(0, cut);
  }
  if (path === '/') return null;
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

const join = (dir: string, name: string) => `${dir.replace(/\/+$/, '')}/${name}`;
const nameOf = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

function children(files: Files, dir: string): string[] {
  const prefix = dir.endsWith('/') ? dir : `${dir}/`;
  return Object.keys(files).filter((p) => p.startsWith(prefix) && p !== dir && !p.slice(prefix.length).includes('/'));
}

// A read with an `onData` channel: the bytes go over it in two parts, the
// second a few turns after the answer, as the native side's channel and its
// answer take roads of their own; the answer is what `answer` makes of n.
function overChannel<T>(s: FakeState, onData: unknown, bytes: Uint8Array, answer: (n: number) => T): T {
  const id = Number(String(onData).split(':')[1]);
  const half = bytes.length >> 1;
  if (half > 0) s.sendBytes?.(id, bytes.slice(0, half));
  if (bytes.length > half) {
    const rest = bytes.slice(half);
    void Promise.resolve().then(() => Promise.resolve()).then(() => Promise.resolve()).then(() => s.sendBytes?.(id, rest));
  }
  return answer(bytes.length);
}

// A path whose value is FIFO stands for a named pipe (or a socket or a
// device): listed and stat'ed, never read, with the texts the native side
// refuses such a read with.
const FIFO = '<fifo>';
const notRegular = (what: string, path: string) => `${what} ${path}: not a regular file`;

function entry(s: FakeState, files: Files, path: string, withMtime: boolean) {
  const isDir = files[path] === 'dir';
  const size = isDir || files[path] === FIFO ? 0 : files[path].length;
  const e: Record<string, unknown> = { name: nameOf(path), path, isDir, size };
  const mtime = extra(s).mtimes[path];
  if (withMtime && !isDir && mtime !== undefined) e.mtime = mtime;
  return e;
}

// Every change on this machine reaches the watches of the folder it is in.
function changed(s: FakeState, nodeId: string, path: string): void {
  if (nodeId !== 'local') return;
  const folder = parentOf(path);
  for (const [, w] of extra(s).watches)
    if (w.paths.includes(folder ?? '') || w.paths.includes(path)) s.sendToChannel?.(w.channel, { kind: 'any', paths: [path] });
}

function put(s: FakeState, nodeId: string, path: string, value: string): void {
  nodeFiles(s, nodeId)[path] = value;
  if (value !== 'dir') extra(s).mtimes[path] = Date.now();
  changed(s, nodeId, path);
}

function removeTree(s: FakeState, nodeId: string, path: string): void {
  const files = nodeFiles(s, nodeId);
  for (const p of Object.keys(files)) if (p === path || p.startsWith(`${path}/`)) delete files[p];
  changed(s, nodeId, path);
}

function mkdirAll(s: FakeState, nodeId: string, path: string): void {
  const files = nodeFiles(s, nodeId);
  const missing: string[] = [];
  for (let p: string | null = path; p !== null && !(p in files); p = parentOf(p)) missing.unshift(p);
  for (const p of missing) put(s, nodeId, p, 'dir');
  if (files[path] !== 'dir') throw `fs: cannot create dir: File exists (os error 17)`;
}

function moveTree(s: FakeState, nodeId: string, src: string, dst: string): void {
  const files = nodeFiles(s, nodeId);
  if (!(src in files)) throw 'fs: cannot rename: No such file or directory (os error 2)';
  for (const p of Object.keys(files).filter((p) => p === src || p.startsWith(`${src}/`))) {
    const value = files[p];
    delete files[p];
    files[dst + p.slice(src.length)] = value;
  }
  changed(s, nodeId, src);
  changed(s, nodeId, dst);
}

function copyTree(s: FakeState, nodeId: string, src: string, dst: string): void {
  const files = nodeFiles(s, nodeId);
  if (!(src in files)) throw 'fs: cannot copy: No such file or directory (os error 2)';
  const tree = Object.keys(files).filter((p) => p === src || p.startsWith(`${src}/`));
  if (tree.some((p) => files[p] === FIFO)) throw 'fs: cannot copy: not a regular file';
  if (parentOf(dst) !== null) mkdirAll(s, nodeId, parentOf(dst)!);
  for (const p of tree) {
    const target = dst + p.slice(src.length);
    if (files[p] === 'dir' && files[target] === 'dir') continue;
    put(s, nodeId, target, files[p]);
  }
}

const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
function textOf(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return out;
}
const utf8 = (text: string) => textOf(new TextEncoder().encode(text));

function writeAt(s: FakeState, nodeId: string, path: string, offset: number, data: string, truncate: boolean): void {
  const files = nodeFiles(s, nodeId);
  if (files[path] === 'dir') throw 'fs: cannot open file: Is a directory (os error 21)';
  if (parentOf(path) !== null && files[parentOf(path)!] !== 'dir') throw 'fs: cannot open file: No such file or directory (os error 2)';
  const old = truncate ? '' : (files[path] ?? '');
  const padded = old.length < offset ? old + '\0'.repeat(offset - old.length) : old;
  put(s, nodeId, path, padded.slice(0, offset) + data + padded.slice(offset + data.length));
}

function stat(s: FakeState, nodeId: unknown, path: string): Files {
  const files = nodeFiles(s, nodeId);
  if (!(path in files)) throw 'fs: cannot stat path: No such file or directory (os error 2)';
  return files;
}

function fileOf(s: FakeState, rid: number) {
  const f = extra(s).open.get(rid);
  if (!f) throw `resource id ${rid} is invalid`;
  return f;
}

// A copy the plugin makes between two folders of this machine: the source's
// bytes as they were when it was opened, how many of them were written to
// the partial file so far. A fault set for plugin:fs|read stands for the
// source's read failing (answered as the source's failure), one for
// plugin:fs|write for the partial file's write.
interface Copy {
  bytes: string;
  pos: number;
  partial: string;
  target: string;
}

function copyStep(s: FakeState, copy: Copy, len: number): { copied: number; end: boolean; sourceError?: string } {
  const failed = s.fail['plugin:fs|read'];
  if (failed !== undefined) return { copied: 0, end: false, sourceError: failed };
  const data = copy.bytes.slice(copy.pos, copy.pos + len);
  if (s.fail['plugin:fs|write'] !== undefined) throw s.fail['plugin:fs|write'];
  writeAt(s, 'local', copy.partial, copy.pos, data, copy.pos === 0);
  copy.pos += data.length;
  return { copied: data.length, end: copy.pos >= copy.bytes.length };
}

// As the plugin does on its own failures: the copy and its partial file go.
function dropCopy(s: FakeState, id: number): void {
  const copy = extra(s).copies.get(id);
  if (!copy) return;
  extra(s).copies.delete(id);
  if (copy.partial in local(s)) removeTree(s, 'local', copy.partial);
}

function copyOf(s: FakeState, id: number): Copy {
  const copy = extra(s).copies.get(id);
  if (!copy) throw `resource id ${id} is invalid`;
  return copy;
}

function placeCopy(s: FakeState, id: number): void {
  const copy = copyOf(s, id);
  const files = local(s);
  if (files[copy.target] === 'dir') {
    if (children(files, copy.target).length > 0) {
      dropCopy(s, id);
      throw `failed to remove path ${copy.target}: Directory not empty (os error 39)`;
    }
    removeTree(s, 'local', copy.target);
  }
  extra(s).copies.delete(id);
  if (copy.target in files) delete files[copy.target];
  moveTree(s, 'local', copy.partial, copy.target);
}

const localMissing = (path: string) => `failed to get metadata of path: ${path}: No such file or directory (os error 2)`;

export const fileCommands: Record<string, Handler> = {
  current_dir: (s) => extra(s).cwd.local ?? '/home/u',
  fs_current_dir: (s, a) => (nodeFiles(s, a.nodeId), extra(s).cwd[a.nodeId] ?? '/'),
  fs_list_local: (s, a) => {
    const files = local(s);
    if (files[a.path] !== 'dir') throw `No such file or directory (os error 2)`;
    // The order a file system gives: not sorted.
    return children(files, a.path).reverse().map((p) => entry(s, files, p, true));
  },
  fs_list_dir: (s, a) => {
    const files = nodeFiles(s, a.nodeId);
    if (files[a.path] !== 'dir') throw 'io: cannot list directory: No such file or directory (os error 2)';
    const entries = children(files, a.path)
      .map((p) => entry(s, files, p, false))
      .sort((x: any, y: any) => (x.isDir !== y.isDir ? (x.isDir ? -1 : 1) : x.name.toLowerCase() < y.name.toLowerCase() ? -1 : 1));
    return { id: 1, path: a.path, parent: parentOf(a.path), entries };
  },
  fs_stat_path: (s, a) => ({ id: 1, entry: entry(s, stat(s, a.nodeId, a.path), a.path, false) }),
  fs_preview_file: (s, a) => {
    const files = nodeFiles(s, a.nodeId);
    if (!(a.path in files)) throw 'io: cannot stat file: No such file or directory (os error 2)';
    if (files[a.path] === FIFO) throw 'io: cannot read file: not a regular file';
    const bytes = files[a.path];
    const limit = a.maxBytes >= 1 && a.maxBytes <= 2_097_152 ? a.maxBytes : 2_097_152;
    if (bytes.length > limit) return { id: 1, content: '', size: bytes.length, tooLarge: true, binary: false };
    if (bytes.includes('\0')) return { id: 1, content: '', size: bytes.length, tooLarge: false, binary: true };
    return { id: 1, content: new TextDecoder().decode(bytesOf(bytes)), size: bytes.length, tooLarge: false, binary: false };
  },
  fs_write_file: (s, a) => (writeAt(s, a.nodeId, a.path, 0, utf8(a.contents), true), null),
  fs_mkdir_path: (s, a) => (mkdirAll(s, a.nodeId, a.path), { id: 1 }),
  fs_move_path: (s, a) => (moveTree(s, a.nodeId, a.src, a.dst), { id: 1 }),
  fs_copy_path: (s, a) => (copyTree(s, a.nodeId, a.src, a.dst), { id: 1 }),
  fs_remove_path: (s, a) => (stat(s, a.nodeId, a.path), removeTree(s, a.nodeId, a.path), { id: 1 }),
  fs_pull_file: (s, a) => {
    const files = nodeFiles(s, a.nodeId);
    if (!(a.path in files) || files[a.path] === 'dir') throw 'fs: cannot open file: No such file or directory (os error 2)';
    if (files[a.path] === FIFO) throw 'fs: cannot open file: not a regular file';
    const data = files[a.path].slice(a.offset, a.offset + Math.min(a.len, CHUNK));
    const end = data.length < a.len || a.offset + data.length >= files[a.path].length ? 1 : 0;
    if (a.onData !== undefined) return overChannel(s, a.onData, bytesOf(data), (length) => ({ eof: end === 1, length }));
    const out = new Uint8Array(data.length + 1);
    out[0] = end;
    out.set(bytesOf(data), 1);
    return out;
  },
  fs_push_file: (s, a) => {
    const body = s.rawBody!(a.bodyId);
    if (body.length > CHUNK) throw 'protocol: chunk exceeds MAX_CHUNK';
    const h = a.headers as Record<string, string>;
    const nodeId = h['node-id'] !== undefined ? decodeURIComponent(h['node-id']) : 'local';
    const offset = Number(h.offset);
    writeAt(s, nodeId, decodeURIComponent(h.path), offset, textOf(body), offset === 0);
    return { id: 1 };
  },
  'plugin:fs|stat': (s, a) => {
    const files = local(s);
    if (!(a.path in files)) throw localMissing(a.path);
    const isDir = files[a.path] === 'dir';
    const fifo = files[a.path] === FIFO;
    return { isFile: !isDir && !fifo, isDirectory: isDir, isSymlink: extra(s).links.has(a.path), size: isDir || fifo ? 0 : files[a.path].length, mtime: extra(s).mtimes[a.path] ?? null };
  },
  'plugin:fs|read_dir': (s, a) => {
    const files = local(s);
    if (files[a.path] !== 'dir') throw `failed to read directory ${a.path}: No such file or directory (os error 2)`;
    return children(files, a.path).map((p) => ({ name: nameOf(p), isFile: files[p] !== 'dir' && files[p] !== FIFO, isDirectory: files[p] === 'dir', isSymlink: extra(s).links.has(p) }));
  },
  'plugin:fs|read_file': (s, a) => {
    const files = local(s);
    if (!(a.path in files) || files[a.path] === 'dir') throw localMissing(a.path);
    if (files[a.path] === FIFO) throw notRegular('failed to open file at path:', a.path);
    return bytesOf(files[a.path]);
  },
  'plugin:fs|write_text_file': (s, a) => (writeAt(s, 'local', a.path, 0, utf8(a.contents), true), null),
  'plugin:fs|mkdir': (s, a) => {
    if (a.recursive) mkdirAll(s, 'local', a.path);
    else put(s, 'local', a.path, 'dir');
    return null;
  },
  'plugin:fs|remove': (s, a) => {
    const files = local(s);
    if (!(a.path in files)) throw localMissing(a.path);
    if (files[a.path] === 'dir' && !a.recursive && children(files, a.path).length > 0) throw 'Directory not empty (os error 39)';
    removeTree(s, 'local', a.path);
    return null;
  },
  // As the shell's: never onto an existing entry, but for a partial file
  // that replaces the file it was written for.
  'plugin:fs|rename': (s, a) => {
    const files = local(s);
    const replace = (a.options as { replacePartial?: boolean } | undefined)?.replacePartial === true;
    if (replace && a.oldPath !== `${a.newPath}.quarnpart`) throw `failed to rename ${a.oldPath} to ${a.newPath}: only a partial file replaces its target`;
    if (a.newPath in files && (!replace || files[a.newPath] === 'dir'))
      throw `failed to rename ${a.oldPath} to ${a.newPath}: ${files[a.newPath] === 'dir' && replace ? 'Is a directory (os error 21)' : 'File exists (os error 17)'}`;
    if (a.newPath in files) delete files[a.newPath];
    moveTree(s, 'local', a.oldPath, a.newPath);
    return null;
  },
  'plugin:fs|open': (s, a) => {
    const x = extra(s);
    const files = local(s);
    const o = a.options as { read?: boolean; write?: boolean; create?: boolean; truncate?: boolean };
    if (files[a.path] === FIFO) throw notRegular('failed to open file at path:', a.path);
    if (o.write) {
      if (!(a.path in files) && !o.create) throw localMissing(a.path);
      writeAt(s, 'local', a.path, 0, o.truncate ? '' : (files[a.path] ?? ''), true);
    } else if (!(a.path in files) || files[a.path] === 'dir') throw localMissing(a.path);
    const rid = x.nextRid++;
    x.open.set(rid, { path: a.path, pos: 0, write: !!o.write });
    return rid;
  },
  'plugin:fs|read': (s, a) => {
    const f = fileOf(s, a.rid);
    const data = (local(s)[f.path] ?? '').slice(f.pos, f.pos + a.len);
    f.pos += data.length;
    if (a.onData !== undefined) return overChannel(s, a.onData, bytesOf(data), (n) => n);
    return bytesOf(data);
  },
  'plugin:fs|write': (s, a) => {
    const f = fileOf(s, Number((a.headers as Record<string, string>).rid));
    const data = textOf(s.rawBody!(a.bodyId));
    writeAt(s, 'local', f.path, f.pos, data, false);
    f.pos += data.length;
    return data.length;
  },
  'plugin:resources|close': (s, a) => {
    if (extra(s).copies.has(a.rid)) dropCopy(s, a.rid);
    else extra(s).open.delete(a.rid);
    return null;
  },
  'plugin:fs|copy_open': (s, a) => {
    if (a.place !== undefined) placeCopy(s, a.place);
    const files = local(s);
    if (files[a.source] === FIFO) return { copied: 0, end: false, sourceError: notRegular('failed to open file at path:', a.source) };
    if (!(a.source in files) || files[a.source] === 'dir')
      return { copied: 0, end: false, sourceError: `failed to open file at path: ${a.source}: No such file or directory (os error 2)` };
    const x = extra(s);
    const id = x.nextRid++;
    const copy: Copy = { bytes: files[a.source], pos: 0, partial: `${a.target}.quarnpart`, target: a.target };
    x.copies.set(id, copy);
    try {
      const step = copyStep(s, copy, a.len);
      if (step.sourceError !== undefined) dropCopy(s, id);
      return step.sourceError !== undefined ? step : { job: id, ...step };
    } catch (err) {
      dropCopy(s, id);
      throw err;
    }
  },
  'plugin:fs|copy_chunk': (s, a) => {
    const copy = copyOf(s, a.job);
    try {
      const step = copyStep(s, copy, a.len);
      if (step.sourceError !== undefined) dropCopy(s, a.job);
      return step;
    } catch (err) {
      dropCopy(s, a.job);
      throw err;
    }
  },
  'plugin:fs|copy_place': (s, a) => (placeCopy(s, a.job), null),
  'plugin:fs|watch': (s, a) => {
    const x = extra(s);
    const rid = x.nextRid++;
    x.watches.set(rid, { paths: a.paths, channel: Number(String(a.onEvent).split(':')[1]) });
    return rid;
  },
  'plugin:fs|unwatch': (s, a) => (extra(s).watches.delete(a.rid), null),
};

// What the file tests drive: files written from outside, watches, links and
// commands held at the door until a test lets them through.
export function fileControl(s: FakeState, _emit: (name: string, payload?: unknown) => void) {
  s.gate = async (cmd) => {
    const hold = extra(s).holds.get(cmd);
    if (!hold) return;
    if (hold.count > 0) {
      hold.count--;
      return;
    }
    await new Promise<void>((resolve) => hold.waiters.push(resolve));
  };
  return {
    // Text in UTF-8 becomes the file's bytes.
    writeText: (nodeId: string, path: string, text: string) => put(s, nodeId, path, utf8(text)),
    writeBytes: (nodeId: string, path: string, bytes: number[] | string) =>
      put(s, nodeId, path, typeof bytes === 'string' ? bytes : String.fromCharCode(...bytes)),
    // A file of n bytes whose byte i is i mod 251.
    writeSized: (nodeId: string, path: string, n: number) => {
      let out = '';
      for (let i = 0; i < n; i++) out += String.fromCharCode(i % 251);
      put(s, nodeId, path, out);
    },
    fileBytes: (nodeId: string, path: string) => {
      const v = s.files[nodeId]?.[path];
      return v === undefined || v === 'dir' ? v : Array.from(v, (c) => c.charCodeAt(0));
    },
    fileText: (nodeId: string, path: string) => {
      const v = s.files[nodeId]?.[path];
      return v === undefined || v === 'dir' ? v : new TextDecoder().decode(bytesOf(v));
    },
    paths: (nodeId: string) => Object.keys(s.files[nodeId] ?? {}).sort(),
    setMtime: (path: string, ms: number) => void (extra(s).mtimes[path] = ms),
    setCwd: (nodeId: string, path: string) => void (extra(s).cwd[nodeId] = path),
    markLink: (path: string) => void extra(s).links.add(path),
    watchCount: () => extra(s).watches.size,
    openFiles: () => extra(s).open.size + extra(s).copies.size,
    // Lets `count` calls of cmd through, then holds the rest until released.
    hold: (cmd: string, count = 0) => void extra(s).holds.set(cmd, { count, waiters: [] }),
    release: (cmd: string, n = Infinity) => {
      const hold = extra(s).holds.get(cmd);
      if (!hold) return;
      if (n === Infinity) extra(s).holds.delete(cmd);
      const waiters = hold.waiters.splice(0, Math.min(n, hold.waiters.length));
      if (n !== Infinity) hold.count += n - waiters.length;
      for (const w of waiters) w();
    },
    held: (cmd: string) => extra(s).holds.get(cmd)?.waiters.length ?? 0,
  };
}
