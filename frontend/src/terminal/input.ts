// What the user types, pastes and presses reaches the session only through here.
import type { Terminal } from '@xterm/xterm';
import { clipboard, type ClipboardImage } from '@bridge';
import type { PtyRef } from '../commands';
import { formatSize } from '../util/format';
import { platform as currentPlatform, type PlatformClass } from '../util/platform';
import { kittyKeyboardActive } from './emulator';
import { showToast } from '../kit/toast';
import { ignoreFailure } from '../util/ignore_failure';
import { ptyCommands } from '../commands';
import type { SearchOverlay } from './search_overlay';

export const IMAGE_PASTE_BYTE = '\x16';
const SHIFT_ENTER = '\x1b\r';
const RESET_FONT_SIZE = 13;
// Far below the protocol's largest frame even when every unit is three UTF-8 bytes.
export const WRITE_PIECE_UNITS = 1 << 20;
// The session's writer role decides what input counts; the page learns of it
// from pty:writer, never from a failed command.
const INPUT_LOST = 'input that does not reach the session is dropped';
// Told when the session's input queue refuses the end of a write; a paste
// sent in pieces is told once.
export const INPUT_REFUSED = 'Paste not delivered: the program is not reading its input';
const INPUT_REFUSED_QUIET_MS = 3000;

export class InputRefusedToast {
  private shownAt = -Infinity;

  show(now = performance.now()): void {
    if (now - this.shownAt < INPUT_REFUSED_QUIET_MS) return;
    this.shownAt = now;
    showToast(INPUT_REFUSED);
  }
}

// Asynchronous commands may be carried out in another order than they were
// called, so a terminal's writes go one at a time: the session gets the keys,
// the pieces of a paste and the start-up line in the order they were sent.
export class InputQueue {
  private tail: Promise<unknown> = Promise.resolve();

  write(id: PtyRef, data: string, nodeId?: string): void {
    this.tail = ignoreFailure(
      this.tail.then(() => ptyCommands.write(id, data, nodeId)),
      INPUT_LOST,
    );
  }
}

// The most a terminal keeps of what is typed or pasted before it is bound to
// its session: as much as the session's own input queue takes.
export const STARTING_INPUT_UNITS = 8 << 20;

// What the user types while the terminal is still being bound to its session
// (a start, an attach after a restart, a retry) is kept, in order, and goes
// out once the binding is there, so a key pressed during a slow start is not
// lost; a start that fails drops it. Past its bound the rest is refused.
export class StartingInput {
  private pieces: string[] | null = null;
  private units = 0;

  get active(): boolean {
    return this.pieces !== null;
  }

  begin(): void {
    this.pieces ??= [];
  }

  // False when the text does not fit.
  keep(text: string): boolean {
    if (this.pieces === null || this.units + text.length > STARTING_INPUT_UNITS) return false;
    this.pieces.push(text);
    this.units += text.length;
    return true;
  }

  // What was kept, in order; the terminal takes keys directly from here on.
  end(): string[] {
    const kept = this.pieces ?? [];
    this.pieces = null;
    this.units = 0;
    return kept;
  }
}

export interface InputContext {
  nodeId?: string;
  queue: InputQueue;
  starting: StartingInput;
  inputRefused(): void;
  ptyId(): PtyRef | null;
  readOnly(): boolean;
  nodeDown(): boolean;
  connectFailed(): boolean;
  showWriterHint(): void;
}

export function canSendInput(c: InputContext): boolean {
  return c.ptyId() !== null && !c.readOnly() && !c.nodeDown() && !c.connectFailed();
}

// Splits text into pieces that never cut a surrogate pair.
export function writePieces(text: string, units = WRITE_PIECE_UNITS): string[] {
  if (text.length <= units) return [text];
  const out: string[] = [];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + units);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

export function sendInput(c: InputContext, text: string): void {
  if (c.starting.active && c.ptyId() === null && !c.readOnly() && !c.nodeDown()) {
    if (!c.starting.keep(text)) c.inputRefused();
  } else if (canSendInput(c)) {
    const id = c.ptyId() as PtyRef;
    for (const piece of writePieces(text)) c.queue.write(id, piece, c.nodeId);
  } else if (c.readOnly() && !c.nodeDown() && !c.connectFailed() && c.ptyId() !== null) {
    c.showWriterHint();
  }
}

export interface KeyContext {
  term: Terminal;
  nodeId?: string;
  searchOverlay: SearchOverlay;
  ptyId(): PtyRef | null;
  isRemote(): boolean;
  fontSize(): number;
  setFontSize(size: number): void;
  copySelection(): void;
  pasteFromClipboard(): void;
  pasteRemoteCtrlV(): void;
  nudgeRepaint(): void;
  feed(text: string): void;
}

export function handleTerminalKey(c: KeyContext, e: KeyboardEvent, p: PlatformClass = currentPlatform): boolean {
  if (e.type !== 'keydown') return true;
  const key = e.key.toLowerCase();
  const mac = p === 'mac';
  const win = p === 'windows';
  if (key === 'enter' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && !e.isComposing) {
    if (kittyKeyboardActive(c.term)) return true;
    e.preventDefault();
    c.feed(SHIFT_ENTER);
    return false;
  }
  if (win && e.ctrlKey && !e.shiftKey && !e.altKey && key === 'c') {
    if (c.term.hasSelection()) {
      c.copySelection();
      return false;
    }
    const id = c.ptyId();
    if (id !== null) void ignoreFailure(ptyCommands.interrupt(id, c.nodeId), INPUT_LOST);
    return true;
  }
  if (key === 'c' && (mac ? e.metaKey && !e.ctrlKey && !e.shiftKey : e.ctrlKey && e.shiftKey && !e.altKey)) {
    if (c.term.hasSelection()) c.copySelection();
    return false;
  }
  if (key === 'v' && (mac ? e.metaKey : win ? e.ctrlKey && !e.altKey : e.ctrlKey && e.shiftKey && !e.altKey)) {
    e.preventDefault();
    c.pasteFromClipboard();
    return false;
  }
  if (mac && c.isRemote() && key === 'v' && e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey) {
    c.pasteRemoteCtrlV();
    return false;
  }
  if (win && key === 'r' && e.ctrlKey && e.shiftKey && !e.altKey) {
    e.preventDefault();
    c.nudgeRepaint();
    return false;
  }
  if (key === 'f' && (mac ? e.metaKey && !e.ctrlKey && !e.shiftKey : e.ctrlKey && e.shiftKey && !e.altKey)) {
    c.searchOverlay.show();
    return false;
  }
  if (e.key === 'Escape' && c.searchOverlay.isOpen()) {
    c.searchOverlay.hide();
    return false;
  }
  if (mac ? e.metaKey && !e.ctrlKey : e.ctrlKey) {
    if (e.key === '=' || e.key === '+') return c.setFontSize(c.fontSize() + 1), false;
    if (e.key === '-' || e.key === '_') return c.setFontSize(c.fontSize() - 1), false;
    if (e.key === '0') return c.setFontSize(RESET_FONT_SIZE), false;
  }
  return true;
}

export function wheelFontStep(e: WheelEvent): number {
  if (!e.ctrlKey && !e.metaKey) return 0;
  e.preventDefault();
  return e.deltaY < 0 ? 1 : -1;
}

export interface PasteContext {
  term: Terminal;
  nodeId?: string;
  queue: InputQueue;
  ptyId(): PtyRef | null;
  isRemote(): boolean;
  canSendInput(): boolean;
}

export async function copySelection(term: Terminal): Promise<void> {
  const text = term.getSelection();
  if (text !== '') await ignoreFailure(clipboard.writeText(text), 'a copy that fails is ignored');
}

const NO_IMAGE = 'a clipboard image that cannot be read or encoded pastes nothing';

async function clipboardImagePngBase64(): Promise<string | null> {
  const image = await ignoreFailure(clipboard.readImage(), NO_IMAGE, null);
  if (!image || image.width <= 0 || image.height <= 0) return null;
  return ignoreFailure(encodePng(image), NO_IMAGE, null);
}

async function encodePng(image: ClipboardImage): Promise<string | null> {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(new ImageData(new Uint8ClampedArray(image.rgba), image.width, image.height), 0, 0);
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/png'));
  if (!blob) return null;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32_768) bin += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  return btoa(bin);
}

async function clipboardHoldsImage(): Promise<boolean> {
  const image = await ignoreFailure(clipboard.readImage(), 'a clipboard image that cannot be read counts as none', null);
  return !!image && image.width > 0 && image.height > 0;
}

// The whole staging request travels in one daemon frame, so its Base64 text
// must leave room for the rest of the request.
export const MAX_STAGED_IMAGE_BASE64 = (1 << 24) - 4096;

const decodedBytes = (base64Length: number) => Math.floor((base64Length * 3) / 4);

async function stageAndPaste(c: PasteContext, data: string): Promise<void> {
  if (data.length > MAX_STAGED_IMAGE_BASE64) {
    showToast(
      `Image not pasted: it is ${formatSize(decodedBytes(data.length))}, and a pasted image may be at most ${formatSize(decodedBytes(MAX_STAGED_IMAGE_BASE64))}.`,
    );
    return;
  }
  const path = await ignoreFailure(ptyCommands.stageImage(data, 'png', c.nodeId), 'a failed image staging pastes nothing', '');
  if (path && c.canSendInput()) c.term.paste(path);
}

export async function pasteFromClipboard(c: PasteContext): Promise<void> {
  const text = await ignoreFailure(clipboard.readText(), 'a failed text read falls through to the image paths', null);
  if (text) {
    c.term.paste(text);
    return;
  }
  if (!c.canSendInput()) return;
  if (c.isRemote()) {
    const data = await clipboardImagePngBase64();
    if (data) await stageAndPaste(c, data);
    return;
  }
  if (await clipboardHoldsImage()) {
    const id = c.ptyId();
    if (id !== null && c.canSendInput()) c.queue.write(id, IMAGE_PASTE_BYTE, c.nodeId);
  }
}

export async function pasteRemoteCtrlV(c: PasteContext): Promise<void> {
  if (!c.canSendInput()) return;
  const data = await clipboardImagePngBase64();
  if (!data) {
    const id = c.ptyId();
    if (id !== null && c.canSendInput()) c.queue.write(id, IMAGE_PASTE_BYTE, c.nodeId);
    return;
  }
  await stageAndPaste(c, data);
}
