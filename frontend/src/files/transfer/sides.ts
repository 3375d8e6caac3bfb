// The operations of one node that a transfer uses: this machine through the
// file-system plugin, a remote node through the fs_ commands.
import { fs } from '@bridge';
import { FILE_CHUNK_MAX, fileCommands } from '../../commands';
import { listFolder, sortEntries, statPath, type FileEntry } from '../node_fs';
import { joinPath, normalizeNodeId } from '../paths';
import { ignoreFailure } from '../../util/ignore_failure';

export const CHUNK_SIZE = FILE_CHUNK_MAX;
// What a file's path gets while a transfer writes it.
export const PARTIAL_SUFFIX = '.quarnpart';

export interface Reader {
  // `reuse`, a chunk this reader yielded before whose bytes are no longer
  // needed, may be overwritten to hold the next one.
  read(reuse?: Uint8Array): Promise<Uint8Array>;
  close(): Promise<void>;
}
export interface Writer {
  write(chunk: Uint8Array): Promise<void>;
  close(): Promise<void>;
}

export interface TransferSide {
  node: string;
  // Whether its listing tells a link from what it leads to.
  marksLinks: boolean;
  stat(path: string): Promise<FileEntry | null>;
  list(folder: string): Promise<FileEntry[]>;
  openReader(path: string): Promise<Reader>;
  openWriter(path: string): Promise<Writer>;
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  remove(path: string, recursive: boolean): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  // Puts a complete partial file in its target's place in one step,
  // replacing a file there: until then the old file stays whole.
  replaceWithPartial(partial: string, target: string): Promise<void>;
}

export interface Pulled {
  eof: boolean;
  data: Uint8Array;
}

export async function pullChunk(path: string, offset: number, len: number, nodeId: string): Promise<Pulled> {
  const { answer, bytes } = await fileCommands.pullFile(path, offset, len, nodeId);
  return { eof: answer.eof, data: bytes };
}

export function pushChunk(path: string, offset: number, chunk: Uint8Array, nodeId: string): Promise<unknown> {
  return fileCommands.pushFile(path, offset, chunk, nodeId);
}

interface Pending {
  promise: Promise<Pulled>;
}

// Keeps one pull in flight until a full chunk came back, then four, so a
// remote node's latency hides behind the writes.
export class PullReader implements Reader {
  private pending: Pending[] = [];
  private nextOffset = 0;
  private received = 0;
  private ended = false;
  private depth = 1;

  constructor(
    private readonly path: string,
    private readonly nodeId: string,
  ) {}

  private dropPending(): void {
    for (const p of this.pending) void ignoreFailure(p.promise, 'the pulls still in flight are dropped');
    this.pending = [];
  }

  async read(): Promise<Uint8Array> {
    if (this.ended) return new Uint8Array(0);
    while (this.pending.length < this.depth) {
      const promise = pullChunk(this.path, this.nextOffset, CHUNK_SIZE, this.nodeId);
      // Its failure is met when it is read, or dropped with the others.
      promise.catch(() => {});
      this.pending.push({ promise });
      this.nextOffset += CHUNK_SIZE;
    }
    const first = this.pending.shift()!;
    let reply: Pulled;
    try {
      reply = await first.promise;
    } catch (err) {
      this.dropPending();
      throw err;
    }
    const data = reply.data;
    this.received += data.length;
    if (reply.eof) {
      this.ended = true;
      this.dropPending();
    } else if (data.length < CHUNK_SIZE) {
      this.dropPending();
      this.nextOffset = this.received;
      this.depth = 1;
    } else {
      this.depth = 4;
    }
    return data;
  }

  async close(): Promise<void> {
    this.dropPending();
  }
}

class PushWriter implements Writer {
  private offset = 0;

  constructor(
    private readonly path: string,
    private readonly nodeId: string,
  ) {}

  async write(chunk: Uint8Array): Promise<void> {
    await pushChunk(this.path, this.offset, chunk, this.nodeId);
    this.offset += chunk.length;
  }

  async close(): Promise<void> {
    // An empty file still has to exist on the node.
    if (this.offset === 0) await pushChunk(this.path, 0, new Uint8Array(0), this.nodeId);
  }
}

const localSide: TransferSide = {
  node: 'local',
  marksLinks: true,
  stat: (path) => statPath(path),
  // Links are marked: following one to a folder could copy a tree without
  // end or reach far outside the folder that was asked for.
  list: async (folder) =>
    sortEntries(
      (await fs.readDir(folder)).map((e) => {
        const entry: FileEntry = { name: e.name, path: joinPath(folder, e.name), isDir: e.isDirectory, size: 0 };
        if (e.isSymlink) entry.isLink = true;
        if (!e.isFile && !e.isDirectory) entry.isSpecial = true;
        return entry;
      }),
    ),
  async openReader(path) {
    const rid = await fs.open(path, { read: true });
    return {
      read: (reuse) => fs.readOver(rid, CHUNK_SIZE, reuse),
      close: async () => void (await fs.close(rid)),
    };
  },
  async openWriter(path) {
    const rid = await fs.open(path, { write: true, create: true, truncate: true });
    return {
      async write(chunk) {
        let done = 0;
        while (done < chunk.length) {
          const n = await fs.write(rid, chunk.subarray(done));
          if (n <= 0) throw 'failed to write whole buffer';
          done += n;
        }
      },
      close: async () => void (await fs.close(rid)),
    };
  },
  mkdir: async (path) => void (await fs.mkdir(path, { recursive: true })),
  exists: async (path) => (await statPath(path)) !== null,
  remove: async (path, recursive) => void (await fs.remove(path, { recursive })),
  rename: async (from, to) => void (await fs.rename(from, to)),
  // The shell's rename never replaces, but for this one rename.
  replaceWithPartial: async (partial, target) => void (await fs.rename(partial, target, { replacePartial: true })),
};

function remoteSide(nodeId: string): TransferSide {
  return {
    node: nodeId,
    // A node's daemon lists a link as what it leads to.
    marksLinks: false,
    stat: (path) => statPath(path, nodeId),
    list: async (folder) => (await listFolder(folder, nodeId)).entries,
    openReader: async (path) => new PullReader(path, nodeId),
    openWriter: async (path) => new PushWriter(path, nodeId),
    mkdir: async (path) => void (await fileCommands.mkdirPath(path, nodeId)),
    exists: async (path) => (await statPath(path, nodeId)) !== null,
    remove: async (path) => void (await fileCommands.removePath(path, nodeId)),
    rename: async (from, to) => void (await fileCommands.movePath(from, to, nodeId)),
    // A node's move is a rename, which replaces a file in one step.
    replaceWithPartial: async (partial, target) => void (await fileCommands.movePath(partial, target, nodeId)),
  };
}

export function sideFor(nodeId: string | undefined): TransferSide {
  const id = normalizeNodeId(nodeId);
  return id === 'local' ? localSide : remoteSide(id);
}
