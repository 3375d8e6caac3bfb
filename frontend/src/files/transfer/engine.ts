// Copies or moves one file or folder between folders of one node or of two,
// by the cheapest road: a rename, a copy the remote node makes itself, or the
// bytes streamed in chunks into "<target>.quarnpart" and renamed into place.
import { baseName, joinPath, isInsideRoot, isSelfParentOrInside, isWindowsPath, normalizeNodeId } from '../paths';
import { PARTIAL_SUFFIX, sideFor, type TransferSide } from './sides';
import { fromSource, SourceUnreadable, TransferAborted } from './failures';
import { HereCopies } from './here_copy';
import { fileCommands, fileFailure } from '../../commands';
import { Lifetime } from '../../kit/lifetime';
import { ignoreFailure } from '../../util/ignore_failure';
import type { FileEntry } from '../node_fs';

export type ConflictChoice = 'cancel' | 'skip' | 'keep-both' | 'replace';
export type ConflictResolver = (name: string, destDir: string) => Promise<ConflictChoice> | ConflictChoice;

export interface TransferProgress {
  copied: number;
  total: number;
  file: string;
  done?: boolean;
}

export interface TransferRequest {
  srcPath: string;
  srcNodeId?: string;
  destDir: string;
  destNodeId?: string;
  mode: 'copy' | 'move';
  resolveConflict?: ConflictResolver;
  onProgress?: (p: TransferProgress) => void;
}

// What a finished transfer has to say: the entries of a copied folder it
// left out, because they are not regular files (a pipe, a socket or a device
// has no contents to copy, a link that leads nowhere none either), are links
// to folders (never followed: they could copy a tree without end), lie
// deeper than a node's folders are followed (below), or could not be read;
// and whether a move kept its source for that reason.
export interface TransferSummary {
  skipped: string[];
  links: string[];
  tooDeep: string[];
  unreadable: string[];
  keptSource: boolean;
}

// A node's listing shows a link to a folder as the folder itself, so a link
// that leads back up (`up -> ..`) cannot be told from a folder: its folders
// are followed this many levels below the copied one, and no deeper.
export const MAX_NODE_FOLDER_DEPTH = 32;

export interface TransferHandle {
  id: number;
  done: Promise<TransferSummary>;
  cancel(): void;
}

export { TransferAborted };

export const MAX_TRANSFERS = 3;
export const PROGRESS_INTERVAL_MS = 80;
export { PARTIAL_SUFFIX };

let nextId = 1;
let running = 0;
const waiting: Array<() => void> = [];
// Targets that running transfers write. A second transfer onto one of them
// would share its partial files; one into a folder being filled, or onto a
// folder that holds a target being written, would write, replace or rename
// under the other's feet.
interface Claim {
  node: string;
  path: string;
}
const writing = new Set<Claim>();

// Windows takes either slash as a separator.
const pathForm = (path: string) => (isWindowsPath(path) ? path.replace(/\//g, '\\') : path);

function overlaps(a: string, b: string): boolean {
  const x = pathForm(a);
  const y = pathForm(b);
  return isInsideRoot(x, y) || isInsideRoot(y, x);
}

function takeSlot(): Promise<void> {
  if (running < MAX_TRANSFERS) {
    running++;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

function releaseSlot(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

export function keepBothParts(name: string): { base: string; ext: string } {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? { base: name.slice(0, dot), ext: name.slice(dot) } : { base: name, ext: '' };
}

export async function keepBothName(side: TransferSide, destDir: string, name: string): Promise<string> {
  const { base, ext } = keepBothParts(name);
  for (let n = 1; ; n++) {
    const candidate = joinPath(destDir, n === 1 ? `${base} copy${ext}` : `${base} copy ${n}${ext}`);
    if (!(await side.exists(candidate))) return candidate;
  }
}

// What both this machine and a node answer for a read of a FIFO, a socket or a device.
export const isNotRegularFailure = (failure: unknown) => fileFailure(failure).kind === 'notRegular';

export const notRegularText = (name: string) => `"${name}" is not a regular file (a pipe, socket or device) and cannot be copied`;

export function summaryNotice(summary: TransferSummary): string | null {
  const part = (list: string[], one: string, many: string) => {
    const n = list.length;
    if (n === 0) return null;
    const names = list.slice(0, 3).join(', ') + (n > 3 ? ', …' : '');
    return `${n === 1 ? `1 ${one}` : `${n} ${many}`}: ${names}`;
  };
  const parts = [
    part(summary.skipped, 'item that is not a regular file', 'items that are not regular files'),
    part(summary.links, 'link to a folder', 'links to folders'),
    part(
      summary.tooDeep,
      `folder more than ${MAX_NODE_FOLDER_DEPTH} levels deep (a link may lead back up)`,
      `folders more than ${MAX_NODE_FOLDER_DEPTH} levels deep (links may lead back up)`,
    ),
    part(summary.unreadable, 'item that could not be read', 'items that could not be read'),
  ].filter((p) => p !== null);
  if (parts.length === 0) return null;
  return `Done — skipped ${parts.join('; ')}${summary.keptSource ? '; the source was kept' : ''}`;
}

interface Run {
  cancelled: () => boolean;
  resolve: ConflictResolver;
  report: (p: TransferProgress) => void;
  src: TransferSide;
  dest: TransferSide;
  progress: TransferProgress;
  // Owns the run's claims on targets; each ends by leaving `writing`.
  claims: Lifetime;
  skipped: string[];
  links: string[];
  tooDeep: string[];
  unreadable: string[];
  // Between two folders of this machine: the copies the file plugin makes.
  here: HereCopies | null;
}

// A source that could not be read (SourceUnreadable): inside a folder it is
// left out, alone it fails the transfer with its own text.

function checkCancel(run: Run): void {
  if (run.cancelled()) throw new TransferAborted();
}

function addCopied(run: Run, n: number, source: string): void {
  run.progress.copied += n;
  run.report({ ...run.progress, file: baseName(source) });
}

function claim(run: Run, target: string): void {
  for (const other of writing)
    if (other.node === run.dest.node && overlaps(other.path, target)) throw `Another transfer is writing ${target}`;
  const mine = { node: run.dest.node, path: target };
  writing.add(mine);
  run.claims.add(() => writing.delete(mine));
}

// The first chunk is read before the partial file is made, so a source that
// cannot be read (not a regular file, gone) leaves nothing at the target.
// Then each read runs one chunk ahead of the writes: the next chunk is on its
// way while the one before it is written, still in order. The next read may
// fill the chunk before the one being written, whose write has ended, so two
// buffers serve the whole file.
const CLEANUP = 'a clean-up step after a failed copy ignores its own failure';

// With `later`, a file copied within this machine may wait to be placed
// until the next step of its folder (HereCopies).
async function copyFile(run: Run, source: string, target: string, later = false): Promise<void> {
  if (run.here) return run.here.copyFile(source, target, later);
  const partial = target + PARTIAL_SUFFIX;
  const reader = await fromSource(run.src.openReader(source));
  let writer: Awaited<ReturnType<TransferSide['openWriter']>> | null = null;
  let madePartial = false;
  let ahead: Promise<Uint8Array> | null = null;
  try {
    checkCancel(run);
    let chunk = await fromSource(reader.read());
    writer = await run.dest.openWriter(partial);
    madePartial = true;
    let written: Uint8Array | undefined;
    while (chunk.length > 0) {
      checkCancel(run);
      ahead = fromSource(reader.read(written));
      // Its failure is met when it is awaited, or dropped with the transfer.
      ahead.catch(() => {});
      await writer.write(chunk);
      addCopied(run, chunk.length, source);
      written = chunk;
      chunk = await ahead;
      ahead = null;
    }
    const w = writer;
    writer = null;
    await w.close();
    await reader.close();
    // Only a whole partial file takes the target's place, a file there in the
    // same step, so a cancel, a failed read or write, a full disk or a crash
    // before this point leaves the old one as it was. A folder cannot be
    // replaced so: an empty one goes first.
    if ((await run.dest.stat(target))?.isDir) await run.dest.remove(target, false);
    await run.dest.replaceWithPartial(partial, target);
  } catch (err) {
    if (ahead) await ignoreFailure(ahead, 'a read ahead of a failed copy is dropped');
    if (writer) await ignoreFailure(writer.close(), CLEANUP);
    await ignoreFailure(reader.close(), CLEANUP);
    if (madePartial) await ignoreFailure(run.dest.remove(partial, false), CLEANUP);
    throw err;
  }
}

async function copyEntries(run: Run, sourceDir: string, targetDir: string): Promise<void> {
  const entries = await run.src.list(sourceDir);
  await run.dest.mkdir(targetDir);
  await copyEach(run, entries, targetDir, 1);
}

async function copyEach(run: Run, entries: FileEntry[], destDir: string, depth: number): Promise<void> {
  for (const entry of entries) await copyEntry(run, entry, destDir, depth);
  await run.here?.place();
}

// One entry of a copied folder, `depth` levels below the copied one. What
// cannot or must not be copied is left out and named in the transfer's
// summary; the rest of the folder goes on.
async function copyEntry(run: Run, entry: FileEntry, destDir: string, depth: number): Promise<void> {
  checkCancel(run);
  if (entry.isLink && entry.isDir) return void run.links.push(entry.name);
  if (entry.isSpecial) return void run.skipped.push(entry.name);
  const target = joinPath(destDir, entry.name);
  if (entry.isDir) {
    // The file before it takes its place first.
    await run.here?.place();
    if (!run.src.marksLinks && depth > MAX_NODE_FOLDER_DEPTH) return void run.tooDeep.push(entry.name);
    let entries: FileEntry[];
    try {
      entries = await run.src.list(entry.path);
    } catch {
      return void run.unreadable.push(entry.name);
    }
    await run.dest.mkdir(target);
    await copyEach(run, entries, target, depth + 1);
    return;
  }
  try {
    await copyFile(run, entry.path, target, true);
  } catch (err) {
    if (isNotRegularFailure(err)) run.skipped.push(entry.name);
    else if (err instanceof SourceUnreadable) run.unreadable.push(entry.name);
    else throw err;
  }
}

// Answers false when the item was skipped.
async function transferItem(run: Run, item: FileEntry, srcPath: string, destDir: string): Promise<boolean> {
  checkCancel(run);
  let target = joinPath(destDir, baseName(srcPath));
  if (await run.dest.exists(target)) {
    const choice = await run.resolve(item.name, destDir);
    if (choice === 'cancel') throw new TransferAborted();
    if (choice === 'skip') return false;
    // "replace" merges into an existing folder, and a file takes an existing
    // file's place only once it is whole (copyFile).
    if (choice === 'keep-both') target = await keepBothName(run.dest, destDir, item.name);
  }
  claim(run, target);
  if (item.isDir) await copyEntries(run, srcPath, target);
  else {
    try {
      await copyFile(run, srcPath, target);
    } catch (err) {
      throw isNotRegularFailure(err) ? notRegularText(item.name) : err;
    }
  }
  return true;
}

async function decideTarget(run: Run, item: FileEntry, srcPath: string, destDir: string, removeOnReplace: boolean): Promise<string | null> {
  let target = joinPath(destDir, baseName(srcPath));
  if (await run.dest.exists(target)) {
    const choice = await run.resolve(item.name, destDir);
    if (choice === 'cancel') throw new TransferAborted();
    if (choice === 'skip') return null;
    if (choice === 'keep-both') target = await keepBothName(run.dest, destDir, item.name);
    else if (removeOnReplace) {
      claim(run, target);
      await run.dest.remove(target, item.isDir);
      return target;
    }
  }
  claim(run, target);
  return target;
}

async function copyOrMove(req: TransferRequest, run: Run): Promise<TransferSummary> {
  const summary = (keptSource = false): TransferSummary => ({
    skipped: run.skipped,
    links: run.links,
    tooDeep: run.tooDeep,
    unreadable: run.unreadable,
    keptSource,
  });
  const sameNode = run.src.node === run.dest.node;
  if (sameNode && isSelfParentOrInside(req.srcPath, req.destDir)) throw 'Cannot copy a folder into itself';
  const item = await run.src.stat(req.srcPath);
  if (!item) throw `Source not found: ${req.srcPath}`;
  if (item.isDir && item.isLink) throw `Links to folders are not copied: ${req.srcPath}`;
  const name = baseName(req.srcPath);
  const size = item.isDir ? 0 : item.size;

  if (sameNode && req.mode === 'move') {
    const target = await decideTarget(run, item, req.srcPath, req.destDir, true);
    if (target === null) return summary();
    await run.src.rename(req.srcPath, target);
    run.report({ copied: size, total: size, file: name, done: true });
    return summary();
  }
  if (sameNode && run.src.node !== 'local') {
    const target = await decideTarget(run, item, req.srcPath, req.destDir, false);
    if (target === null) return summary();
    run.report({ copied: 0, total: 0, file: name });
    const copied = await ignoreFailure(
      fileCommands.copyPath(req.srcPath, target, run.src.node).then(() => true),
      'a copy the node cannot make is streamed instead',
      false,
    );
    if (copied) {
      run.report({ copied: size, total: size, file: name, done: true });
      return summary();
    }
    // The streamed copy below asks again under the item's own name.
    run.claims.dispose();
    run.claims = new Lifetime();
  }
  run.progress = { copied: 0, total: size, file: name };
  run.report({ ...run.progress });
  const copied = await transferItem(run, item, req.srcPath, req.destDir);
  // A move that left entries out keeps its source: they would be lost.
  const left = run.skipped.length + run.links.length + run.tooDeep.length + run.unreadable.length;
  const keptSource = req.mode === 'move' && copied && left > 0;
  if (req.mode === 'move' && copied && !keptSource) await run.src.remove(req.srcPath, item.isDir);
  run.report({ ...run.progress, file: name, done: true });
  return summary(keptSource);
}

export function startTransfer(req: TransferRequest): TransferHandle {
  const id = nextId++;
  let cancelled = false;
  let lastReport = -Infinity;
  const report = (p: TransferProgress) => {
    const now = performance.now();
    if (!p.done && now - lastReport < PROGRESS_INTERVAL_MS) return;
    lastReport = now;
    req.onProgress?.(p);
  };
  const run: Run = {
    cancelled: () => cancelled,
    resolve: req.resolveConflict ?? (() => 'keep-both'),
    report,
    src: sideFor(req.srcNodeId),
    dest: sideFor(req.destNodeId),
    progress: { copied: 0, total: 0, file: baseName(req.srcPath) },
    claims: new Lifetime(),
    skipped: [],
    links: [],
    tooDeep: [],
    unreadable: [],
    here: null,
  };
  if (run.src.node === 'local' && run.dest.node === 'local')
    run.here = new HereCopies({
      checkCancel: () => checkCancel(run),
      copied: (n, source) => addCopied(run, n, source),
    });
  const done = (async () => {
    await takeSlot();
    try {
      const present = await ignoreFailure(run.src.stat(req.srcPath), 'a source that cannot be looked at is no longer available', null);
      if (!present) throw `Source no longer available: ${req.srcPath}`;
      return await copyOrMove(req, run);
    } finally {
      // A file that waited to be placed when the transfer failed goes.
      await run.here?.abandon();
      run.claims.dispose();
      releaseSlot();
    }
  })();
  return { id, done, cancel: () => void (cancelled = true) };
}

export const sameNode = (a?: string, b?: string) => normalizeNodeId(a) === normalizeNodeId(b);

export function transferErrorText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : String(failure);
  return message === 'Transfer cancelled' ? 'Cancelled' : message;
}
