// The window shell's plugins as the page uses them: window, dialogs, clipboard,
// opener and file system. Every call is a "plugin:<area>|<operation>" command
// that the shell checks against the page permissions.
import { Channel, invoke, invokeBytes, invokeRaw, listen, type UnlistenFn } from './core';
import { ignoreFailure } from '../util/ignore_failure';

// ---- window (always the main window) ----

export interface CloseRequest {
  preventDefault(): void;
}

export const appWindow = {
  show: () => invoke<null>('plugin:window|show'),
  hide: () => invoke<null>('plugin:window|hide'),
  setFocus: () => invoke<null>('plugin:window|set_focus'),
  destroy: () => invoke<null>('plugin:window|destroy'),
  title: () => invoke<string>('plugin:window|title'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen'),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor'),
  innerSize: () => invoke<{ width: number; height: number }>('plugin:window|inner_size'),

  // The handler runs when the user asks to close the window; unless it calls
  // preventDefault (synchronously or before its promise settles), the window is
  // destroyed afterwards.
  onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Promise<UnlistenFn> {
    return listen('window:close-requested', async () => {
      let prevented = false;
      await handler({ preventDefault: () => (prevented = true) });
      if (!prevented) await appWindow.destroy();
    });
  },
  onFocusChanged: (handler: (focused: boolean) => void) =>
    listen<{ focused: boolean }>('window:focus-changed', (e) => handler(e.payload.focused)),
  onResized: (handler: (size: { width: number; height: number }) => void) =>
    listen<{ width: number; height: number }>('window:resized', (e) => handler(e.payload)),
  onScaleChanged: (handler: (scaleFactor: number) => void) =>
    listen<{ scaleFactor: number }>('window:scale-changed', (e) => handler(e.payload.scaleFactor)),
};

export const app = {
  version: () => invoke<string>('plugin:app|version'),
  name: () => invoke<string>('plugin:app|name'),
  identifier: () => invoke<string>('plugin:app|identifier'),
};

// ---- dialogs ----

export type DialogKind = 'info' | 'warning' | 'error';
export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}
export interface ConfirmOptions extends MessageOptions {
  cancelLabel?: string;
}

export const dialog = {
  message: async (message: string, o: MessageOptions = {}): Promise<void> => {
    await invoke('plugin:dialog|message', {
      message,
      title: o.title ?? null,
      kind: o.kind ?? 'info',
      buttons: { ok: o.okLabel ?? 'OK' },
    });
  },
  // Answers whether the OK button was pressed.
  confirm: (message: string, o: ConfirmOptions = {}) =>
    invoke<boolean>('plugin:dialog|message', {
      message,
      title: o.title ?? null,
      kind: o.kind ?? 'info',
      buttons: { ok: o.okLabel ?? 'OK', cancel: o.cancelLabel ?? 'Cancel' },
    }),
  // A native folder chooser; null when the user cancels.
  openFolder: (o: { title?: string; defaultPath?: string } = {}) =>
    invoke<string | null>('plugin:dialog|open', {
      directory: true,
      multiple: false,
      title: o.title ?? null,
      defaultPath: o.defaultPath ?? null,
    }),
};

// ---- clipboard ----

export interface ClipboardImage {
  width: number;
  height: number;
  rgba: Uint8Array;
}

export const clipboard = {
  readText: () => invoke<string | null>('plugin:clipboard-manager|read_text'),
  writeText: (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { text }),
  // null when the clipboard holds no image.
  readImage: async (): Promise<ClipboardImage | null> => {
    const r = await invoke<{ width: number; height: number; rgba: string } | null>(
      'plugin:clipboard-manager|read_image',
    );
    if (!r) return null;
    const bin = atob(r.rgba);
    const rgba = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) rgba[i] = bin.charCodeAt(i);
    return { width: r.width, height: r.height, rgba };
  },
};

// ---- opener ----

export const opener = {
  // Opens an address with the system's handler (http, https and mailto only).
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path }),
};

// ---- file system (this machine) ----

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null; // milliseconds since the Unix epoch
}
export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}
export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  create?: boolean;
  truncate?: boolean;
}
// A step of a copy between two folders of this machine that the plugin
// makes itself: the bytes it moved and whether the source's end was reached,
// or, when the source could not be opened or read, why (the copy is then
// gone and left nothing behind). `job` names the copy after its first step.
export interface CopyStep {
  job?: number;
  copied: number;
  end: boolean;
  sourceError?: string;
}
export interface WatchEvent {
  kind: 'create' | 'modify' | 'remove' | 'any';
  paths: string[];
}

// A path percent-encoded for a request header. A byte of a file name that is
// not UTF-8 (a lone surrogate U+DC80 to U+DCFF on the page, as the native
// side sends it) goes as that very byte; any other lone surrogate cannot be
// carried, and encoding it throws.
export function headerPath(path: string): string {
  let out = '';
  for (const c of path) {
    const code = c.charCodeAt(0);
    out += c.length === 1 && code >= 0xdc80 && code <= 0xdcff ? `%${(code & 0xff).toString(16).toUpperCase()}` : encodeURIComponent(c);
  }
  return out;
}

const pathHeader = (path: string) => ({ path: headerPath(path) });

// A command that hands its bytes to a channel of their own and answers with
// how many there are: the bytes may reach the page before the answer or
// after it, in one message or in several. With `into`, raw bytes are copied
// into it as they come, so the answer is a view of `into` whenever all of
// them fitted; the caller must neither read nor write `into` meanwhile.
export async function bytesOverChannel<T>(
  call: (onData: Channel<Uint8Array>) => Promise<T>,
  lengthOf: (answer: T) => number,
  into?: Uint8Array,
): Promise<{ answer: T; bytes: Uint8Array }> {
  const parts: Uint8Array[] = [];
  let got = 0;
  let placed = 0;
  let want = -1;
  let complete: (() => void) | null = null;
  const channel = new Channel<Uint8Array>((part) => {
    parts.push(part);
    got += part.length;
    if (want >= 0 && got >= want) complete?.();
  });
  if (into) {
    channel.place = (size) => {
      // Only while every byte so far went there: then they lie in order.
      if (placed !== got || placed + size > into.length) return null;
      placed += size;
      return into.subarray(placed - size, placed);
    };
  }
  try {
    const answer = await call(channel);
    want = lengthOf(answer);
    if (got < want) await new Promise<void>((resolve) => (complete = resolve));
    if (into && placed === got && got === want) return { answer, bytes: into.subarray(0, want) };
    return { answer, bytes: joined(parts, want) };
  } finally {
    channel.close();
  }
}

function joined(parts: Uint8Array[], length: number): Uint8Array {
  if (parts.length === 1 && parts[0].length === length) return parts[0];
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part.subarray(0, length - at), at);
    at += Math.min(part.length, length - at);
  }
  return out;
}

export const fs = {
  stat: (path: string) => invoke<FileInfo>('plugin:fs|stat', { path }),
  readDir: (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path }),
  readFile: (path: string) => invokeBytes<Uint8Array>('plugin:fs|read_file', { path }),
  writeFile: (path: string, data: Uint8Array) => invokeRaw<null>('plugin:fs|write_file', data, pathHeader(path)),
  writeTextFile: (path: string, contents: string) => invoke<null>('plugin:fs|write_text_file', { path, contents }),
  mkdir: (path: string, o: { recursive?: boolean } = {}) =>
    invoke<null>('plugin:fs|mkdir', { path, recursive: o.recursive ?? false }),
  remove: (path: string, o: { recursive?: boolean } = {}) =>
    invoke<null>('plugin:fs|remove', { path, recursive: o.recursive ?? false }),
  // Never onto an existing entry; but `replacePartial` lets a complete
  // "<newPath>.quarnpart" replace the file at newPath in one step.
  rename: (oldPath: string, newPath: string, o: { replacePartial?: boolean } = {}) =>
    invoke<null>('plugin:fs|rename', o.replacePartial ? { oldPath, newPath, options: { replacePartial: true } } : { oldPath, newPath }),
  copyFile: (fromPath: string, toPath: string) => invoke<null>('plugin:fs|copy_file', { fromPath, toPath }),
  truncate: (path: string, len: number) => invoke<null>('plugin:fs|truncate', { path, len }),

  // Open files are resources named by a number; close them with fs.close.
  open: (path: string, options: OpenOptions) => invoke<number>('plugin:fs|open', { path, options }),
  // Reads at most len bytes at the file's position; empty at the end.
  read: (rid: number, len: number) => invokeBytes<Uint8Array>('plugin:fs|read', { rid, len }),
  // The same, the bytes coming over a byte channel rather than in the answer,
  // into `reuse` where they fit (see bytesOverChannel).
  readOver: async (rid: number, len: number, reuse?: Uint8Array) =>
    (await bytesOverChannel<number>((onData) => invoke<number>('plugin:fs|read', { rid, len, onData }), (n) => n, reuse))
      .bytes,
  write: (rid: number, data: Uint8Array) => invokeRaw<number>('plugin:fs|write', data, { rid: String(rid) }),
  // whence: 0 from the start, 1 from the position, 2 from the end; answers the new position.
  seek: (rid: number, offset: number, whence: 0 | 1 | 2) => invoke<number>('plugin:fs|seek', { rid, offset, whence }),
  fstat: (rid: number) => invoke<FileInfo>('plugin:fs|fstat', { rid }),
  close: (rid: number) => invoke<null>('plugin:resources|close', { rid }),

  // A copy into "<target>.quarnpart": copyOpen reads the source's first chunk
  // of at most len bytes and writes it there, after placing the copy `place`
  // (read to its end) as copyPlace does; copyChunk moves the next chunk;
  // copyPlace, at the end, puts the partial file in the target's place. A
  // copy closed with fs.close before it is placed leaves nothing behind.
  copyOpen: (source: string, target: string, len: number, place?: number) =>
    invoke<CopyStep>('plugin:fs|copy_open', place === undefined ? { source, target, len } : { source, target, len, place }),
  copyChunk: (job: number, len: number) => invoke<CopyStep>('plugin:fs|copy_chunk', { job, len }),
  copyPlace: (job: number) => invoke<null>('plugin:fs|copy_place', { job }),

  // Watches paths; events are debounced by delayMs. Answers the function that stops it.
  async watch(
    paths: string[],
    handler: (event: WatchEvent) => void,
    o: { recursive?: boolean; delayMs?: number } = {},
  ): Promise<UnlistenFn> {
    const onEvent = new Channel<WatchEvent>(handler);
    const rid = await invoke<number>('plugin:fs|watch', {
      paths,
      options: { recursive: o.recursive ?? false, delayMs: o.delayMs ?? 0 },
      onEvent,
    }).catch((err) => {
      onEvent.close();
      throw err;
    });
    return () => {
      onEvent.close();
      void ignoreFailure(invoke('plugin:fs|unwatch', { rid }), "a watch's stop ignores its failure");
    };
  },
};
