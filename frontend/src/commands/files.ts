// The file commands of a remote node (fs_…, each given the node's id) and
// the two of this machine that its file-system plugin lacks. Their arguments
// go out as given: every one of them is required.
import { bytesOverChannel, headerPath, invoke, invokeRaw } from '@bridge';

export interface FileEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime?: number;
  // This machine only: the path is a symbolic link (to what isDir says).
  isLink?: boolean;
  // This machine's listings for transfers only: neither a regular file nor
  // a folder (a device, a FIFO, a socket), or a link that leads nowhere.
  isSpecial?: boolean;
}

export interface Preview {
  content: string;
  size: number;
  tooLarge: boolean;
  binary: boolean;
  // Not valid UTF-8: editing would change bytes nobody touched.
  notText?: boolean;
  // A leading byte-order mark was dropped from the content and belongs back on save.
  bom?: boolean;
  // A pipe, a socket or a device: nothing to show, and reading it could wait
  // or never end.
  notRegular?: boolean;
}

// What the page tells apart in the failure of a file command or of this
// machine's file-system plugin. Both fail with a text only; it is read here
// and nowhere else. Shown, the failure is still that text.
export type FileFailureKind = 'notRegular' | 'notFound' | 'other';

export class FileFailure extends Error {
  readonly kind: FileFailureKind;

  constructor(text: string) {
    super(text);
    this.name = 'FileFailure';
    this.kind = failureKind(text);
  }

  override toString(): string {
    return this.message;
  }
}

// Both this machine and a node refuse to read a pipe, a socket or a device
// with "not a regular file"; a node's stat of nothing says "cannot stat path".
function failureKind(text: string): FileFailureKind {
  if (text.includes('not a regular file')) return 'notRegular';
  if (text.includes('cannot stat path')) return 'notFound';
  return 'other';
}

export const fileFailure = (err: unknown): FileFailure =>
  err instanceof FileFailure ? err : new FileFailure(err instanceof Error ? err.message : String(err));

const file = <T>(call: Promise<T>): Promise<T> =>
  call.catch((err: unknown) => {
    throw fileFailure(err);
  });

// The most bytes one fs_pull_file answers or one fs_push_file carries.
export const FILE_CHUNK_MAX = 262_144;

export const fileCommands = {
  currentDir: () => file(invoke<string>('current_dir')),
  listLocal: (path: string) => file(invoke<FileEntry[]>('fs_list_local', { path })),
  nodeCurrentDir: (nodeId: string) => file(invoke<string>('fs_current_dir', { nodeId })),
  listDir: (path: string, nodeId: string) =>
    file(invoke<{ path: string; parent: string | null; entries: FileEntry[] }>('fs_list_dir', { path, nodeId })),
  previewFile: (path: string, maxBytes: number, nodeId: string) =>
    file(invoke<Preview>('fs_preview_file', { path, maxBytes, nodeId })),
  writeFile: (path: string, contents: string, nodeId: string) => file(invoke<null>('fs_write_file', { path, contents, nodeId })),
  statPath: (path: string, nodeId: string) => file(invoke<{ entry: FileEntry }>('fs_stat_path', { path, nodeId })),
  mkdirPath: (path: string, nodeId: string) => file(invoke<null>('fs_mkdir_path', { path, nodeId })),
  movePath: (src: string, dst: string, nodeId: string) => file(invoke<null>('fs_move_path', { src, dst, nodeId })),
  removePath: (path: string, nodeId: string) => file(invoke<null>('fs_remove_path', { path, nodeId })),
  // The node copies by itself, no byte crossing the link.
  copyPath: (src: string, dst: string, nodeId: string) => file(invoke<null>('fs_copy_path', { src, dst, nodeId })),
  // The data comes over a channel of its own, the answer says how much and
  // whether the end was reached; at most FILE_CHUNK_MAX bytes a call.
  pullFile: (path: string, offset: number, len: number, nodeId: string) =>
    file(
      bytesOverChannel<{ eof: boolean; length: number }>(
        (onData) => invoke('fs_pull_file', { path, offset, len, nodeId, onData }),
        (a) => a.length,
      ),
    ),
  pushFile: (path: string, offset: number, chunk: Uint8Array, nodeId: string) =>
    file(
      invokeRaw('fs_push_file', chunk, {
        path: headerPath(path),
        offset: String(offset),
        'node-id': encodeURIComponent(nodeId),
      }),
    ),
};
