// The only place in the page that knows how it talks to the native side.
//
// Wire form (the window shell in src/shell/ serves the other end):
// - A JSON command is a message to the main view's handler:
//   window.webkit.messageHandlers.quarn.postMessage(text), where text is
//   JSON.stringify({cmd: name, args}). Its promise settles with the answer's
//   JSON text (a string), or rejects with the error text. The handler is
//   cheaper per call than a fetch; a page without it (another browser) uses
//   the POST below.
// - The page lives at quarn://app/. A command whose request or answer is
//   bytes is a POST to quarn://app/__cmd/<encodeURIComponent(name)>.
//   * JSON call (what invokeBytes sends): Content-Type application/json,
//     body = one JSON object of arguments.
//   * Raw call: Content-Type application/octet-stream, body = the bytes, and the
//     command's own request headers (fs_push_file: path, offset, node-id).
//   * Success: status 200. Content-Type application/json → the body is one JSON
//     value; application/octet-stream → raw bytes, handed back as a Uint8Array.
//   * Failure: any other status; the body (text/plain, UTF-8) is the error text,
//     and the call rejects with that text as a string.
// - A byte channel is passed as an argument whose JSON value is the string
//   "__CHANNEL__:<id>". The native side delivers messages by evaluating
//   window.__QUARN__.channel(id, messages) in the main view, where messages is an
//   array, in order, of {u: Uint8Array} (bytes, handed in by the shell's
//   extension in the web process), {b: "<standard Base64>"} (bytes, where that
//   extension is missing) or {j: <JSON value>}. Before the extension makes
//   the array for raw bytes it asks window.__QUARN__.place(id, size) for one
//   the channel offers, and copies into that when it gets one of that size.
// - Events are delivered by evaluating window.__QUARN__.event(name, payload) in
//   the main view, in the order they were emitted.
import {
  addListener,
  deliverToChannel,
  dispatchEvent,
  placeFor,
  removeListener,
  type BridgeEvent,
  type EventHandler,
  type UnlistenFn,
} from './registry';
import { showFailure } from '../kit/toast';

export { Channel, type BridgeEvent, type UnlistenFn } from './registry';

const COMMAND_BASE = 'quarn://app/__cmd/';

interface ChannelMessage {
  u?: Uint8Array;
  b?: string;
  j?: unknown;
}

interface NativeHooks {
  event(name: string, payload: unknown): void;
  channel(id: number, messages: ChannelMessage[]): void;
  place(id: number, size: number): Uint8Array | null;
}

function decodeBase64(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (fromBase64) return fromBase64(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

const hooks: NativeHooks = {
  event: dispatchEvent,
  channel(id, messages) {
    for (const m of messages) deliverToChannel(id, m.u ?? (m.b !== undefined ? decodeBase64(m.b) : m.j));
  },
  place: placeFor,
};
(globalThis as unknown as { __QUARN__: NativeHooks }).__QUARN__ = hooks;

async function send(cmd: string, init: RequestInit): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(COMMAND_BASE + encodeURIComponent(cmd), { method: 'POST', ...init });
  } catch (err) {
    throw String(err instanceof Error ? err.message : err);
  }
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok) throw await response.text();
  if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
  const text = await response.text();
  return text.length === 0 ? null : JSON.parse(text);
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

const handler: MessageHandler | undefined = (
  globalThis as unknown as { webkit?: { messageHandlers?: { quarn?: MessageHandler } } }
).webkit?.messageHandlers?.quarn;

async function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler!.postMessage(JSON.stringify({ cmd, args }));
  } catch (err) {
    throw String(err instanceof Error ? err.message : err);
  }
  return typeof reply === 'string' ? JSON.parse(reply) : null;
}

// Calls a command with JSON arguments. Rejects with the command's error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (handler) return post(cmd, args) as Promise<T>;
  return invokeBytes<T>(cmd, args);
}

// Calls a command with JSON arguments whose answer is bytes (a Uint8Array).
export function invokeBytes<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send(cmd, {
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  }) as Promise<T>;
}

// The page extension's way up for a raw call (src/shell/page_extension/):
// the text and the bytes go to the shell as one message, and `done` gets
// whether the call succeeded and its answer's JSON text or its failure's text.
type RawCall = (text: string, body: Uint8Array, done: (ok: boolean, text: string) => void) => void;

const rawCall = (): RawCall | undefined => (globalThis as unknown as { __QUARN_RAW__?: RawCall }).__QUARN_RAW__;

// Calls a command whose body is bytes, its arguments in headers: through the
// page extension when it runs, which carries a chunk several times faster
// than a POST on the scheme, else as such a POST.
export function invokeRaw<T = unknown>(
  cmd: string,
  body: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  const raw = rawCall();
  if (raw)
    return new Promise<T>((resolve, reject) =>
      raw(JSON.stringify({ cmd, headers }), body, (ok, text) =>
        ok ? resolve((text.length === 0 ? null : JSON.parse(text)) as T) : reject(text),
      ),
    );
  return send(cmd, {
    headers: { ...headers, 'Content-Type': 'application/octet-stream' },
    // A view over a SharedArrayBuffer is no valid body in the DOM types; the
    // page only ever passes views over plain buffers.
    body: body as Uint8Array<ArrayBuffer>,
  }) as Promise<T>;
}

// Subscribes to a native event. The native side is told, so that it knows which
// events the page handles (a close request with no listener closes at once).
export async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  addListener(event, handler as EventHandler);
  await showFailure(invoke('plugin:event|listen', { event }));
  return () => {
    if (removeListener(event, handler as EventHandler)) void showFailure(invoke('plugin:event|unlisten', { event }));
  };
}
