// File actions routed by node: this machine through the window shell's
// file-system plugin (and fs_list_local, current_dir), a remote node through
// the fs_ commands with its id. "local" is never sent as a node.
import { fs } from '@bridge';
import { FILE_CHUNK_MAX, fileCommands, fileFailure, type FileEntry, type Preview } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';
import { baseName, isRemoteNode, isWindowsPath, joinPath, normalizeNodeId, parentPath } from './paths';

export type { FileEntry, Preview };

export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FileEntry[];
}

export const PREVIEW_LIMIT = 2_097_152;

const WATCH_DELAY_MS = 300;

const nodeArg = (nodeId: string | undefined) => normalizeNodeId(nodeId);

// The locale's string comparison, as localeCompare makes it, made once: a
// comparison through localeCompare costs several times as much, which a
// folder of ten thousand entries feels.
const collator = new Intl.Collator();

export function sortEntries(entries: FileEntry[]): FileEntry[] {
  const keyed = entries.map((entry) => ({ entry, lower: entry.name.toLowerCase() }));
  keyed.sort((a, b) => {
    if (a.entry.isDir !== b.entry.isDir) return a.entry.isDir ? -1 : 1;
    return collator.compare(a.lower, b.lower);
  });
  return keyed.map((k) => k.entry);
}

export async function workingFolder(nodeId?: string): Promise<string> {
  if (isRemoteNode(nodeId)) return fileCommands.nodeCurrentDir(nodeArg(nodeId));
  return fileCommands.currentDir();
}

export async function listFolder(path: string, nodeId?: string): Promise<FolderListing> {
  if (isRemoteNode(nodeId)) {
    const r = await fileCommands.listDir(path, nodeArg(nodeId));
    return { path: r.path, parent: r.parent ?? null, entries: r.entries };
  }
  const entries = await fileCommands.listLocal(path);
  return { path, parent: parentPath(path), entries: sortEntries(entries) };
}

export async function watchFolder(path: string, onChange: () => void, nodeId?: string): Promise<() => void> {
  if (isRemoteNode(nodeId)) return () => {};
  return fs.watch([path], () => onChange(), { recursive: false, delayMs: WATCH_DELAY_MS });
}

const UTF8_BOM = [0xef, 0xbb, 0xbf];

// A file's bytes as the editor takes them: refused when a zero byte says
// binary or when they are not valid UTF-8. On this machine a leading
// byte-order mark is dropped and put back on save; a node keeps it as a
// character of the text (`keepBom`).
export function decodePreview(bytes: Uint8Array, size: number, keepBom = false): Preview {
  if (bytes.includes(0)) return { content: '', size, tooLarge: false, binary: true };
  const bom = !keepBom && UTF8_BOM.every((b, i) => bytes[i] === b);
  try {
    const content = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bom ? bytes.subarray(3) : bytes);
    return keepBom ? { content, size, tooLarge: false, binary: false } : { content, size, tooLarge: false, binary: false, bom };
  } catch {
    return { content: '', size, tooLarge: false, binary: false, notText: true };
  }
}

// A node's whole file in pulls, or null once it holds more than `limit` bytes.
async function pullWhole(path: string, limit: number, nodeId: string): Promise<Uint8Array | null> {
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { answer, bytes } = await fileCommands.pullFile(path, total, FILE_CHUNK_MAX, nodeId);
    parts.push(bytes);
    total += bytes.length;
    if (total > limit) return null;
    if (answer.eof || bytes.length === 0) break;
  }
  const whole = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

// A node's preview replaces invalid sequences with U+FFFD, which a save
// would then write back over the bytes nobody touched. A preview holding
// U+FFFD is therefore checked against the file's own bytes: a file that
// holds the character itself opens, one that is not UTF-8 is refused.
async function exactNodeText(path: string, limit: number, nodeId: string, preview: Preview): Promise<Preview> {
  const bytes = await pullWhole(path, limit, nodeId);
  if (bytes === null) return { content: '', size: preview.size, tooLarge: true, binary: false };
  return decodePreview(bytes, bytes.length, true);
}

const notRegular = (size: number): Preview => ({ content: '', size, tooLarge: false, binary: false, notRegular: true });

const refusedAsNotRegular = (err: unknown) => fileFailure(err).kind === 'notRegular';

export async function previewFile(path: string, limit: number, nodeId?: string): Promise<Preview> {
  if (isRemoteNode(nodeId)) {
    let r: Preview;
    try {
      r = await fileCommands.previewFile(path, limit, nodeArg(nodeId));
    } catch (err) {
      if (refusedAsNotRegular(err)) return notRegular(0);
      throw err;
    }
    const preview: Preview = { content: r.content, size: r.size, tooLarge: r.tooLarge, binary: r.binary };
    if (!preview.tooLarge && !preview.binary && preview.content.includes('\uFFFD')) return exactNodeText(path, limit, nodeArg(nodeId), preview);
    return preview;
  }
  const info = await fs.stat(path);
  if (!info.isFile && !info.isDirectory) return notRegular(info.size);
  if (info.size > limit) return { content: '', size: info.size, tooLarge: true, binary: false };
  try {
    return decodePreview(await fs.readFile(path), info.size);
  } catch (err) {
    // Swapped for one between the look and the read.
    if (refusedAsNotRegular(err)) return notRegular(info.size);
    throw err;
  }
}

export const previewForEditor = (path: string, nodeId?: string) => previewFile(path, PREVIEW_LIMIT, nodeId);

// The node keeps a byte-order mark as a character; on this machine it was
// dropped on reading and is put back here.
export async function saveTextFile(path: string, text: string, nodeId?: string, bom = false): Promise<void> {
  if (isRemoteNode(nodeId)) {
    await fileCommands.writeFile(path, text, nodeArg(nodeId));
    return;
  }
  await fs.writeTextFile(path, bom ? `\uFEFF${text}` : text);
}

export async function statPath(path: string, nodeId?: string): Promise<FileEntry | null> {
  if (isRemoteNode(nodeId)) {
    try {
      const r = await fileCommands.statPath(path, nodeArg(nodeId));
      return r.entry;
    } catch (err) {
      if (fileFailure(err).kind === 'notFound') return null;
      throw err;
    }
  }
  const info = await ignoreFailure(fs.stat(path), 'any failure of a stat on this machine gives none', null);
  if (info === null) return null;
  const entry: FileEntry = { name: baseName(path), path, isDir: info.isDirectory, size: info.size };
  if (info.isSymlink) entry.isLink = true;
  if (info.mtime !== null && info.mtime !== undefined) entry.mtime = info.mtime;
  return entry;
}

export async function makeFolder(path: string, nodeId?: string): Promise<void> {
  if (isRemoteNode(nodeId)) await fileCommands.mkdirPath(path, nodeArg(nodeId));
  else await fs.mkdir(path, { recursive: true });
}

// Refused names never reach the node: a name with a separator would move the
// item elsewhere, "." and ".." name no new entry, and an existing entry is
// never replaced by a rename. A backslash separates only where the item's
// path is of Windows form; on a POSIX node it is part of a name.
export function renameRefusal(name: string, path: string): string | null {
  if (isWindowsPath(path)) {
    if (name.includes('/') || name.includes('\\')) return 'A name cannot contain "/" or "\\"';
  } else if (name.includes('/')) return 'A name cannot contain "/"';
  if (name === '.' || name === '..') return `"${name}" is not a valid name`;
  return null;
}

export async function renameInPlace(path: string, newName: string, nodeId?: string): Promise<void> {
  const parent = parentPath(path);
  if (parent === null) throw 'cannot rename the root directory';
  const refusal = renameRefusal(newName, path);
  if (refusal) throw refusal;
  const target = joinPath(parent, newName);
  if (target === path) return;
  if ((await statPath(target, nodeId)) !== null) throw `"${newName}" already exists in this folder`;
  if (isRemoteNode(nodeId)) await fileCommands.movePath(path, target, nodeArg(nodeId));
  else await fs.rename(path, target);
}

export async function removePath(path: string, isDir: boolean, nodeId?: string): Promise<void> {
  if (isRemoteNode(nodeId)) await fileCommands.removePath(path, nodeArg(nodeId));
  else await fs.remove(path, { recursive: isDir });
}

export async function isFolder(path: string, nodeId?: string): Promise<boolean> {
  const test = isRemoteNode(nodeId) ? listFolder(path, nodeId).then(() => true) : fs.stat(path).then((info) => info.isDirectory);
  return ignoreFailure(test, 'a folder test that fails gives false', false);
}
