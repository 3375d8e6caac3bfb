// What the page has subscribed to: its event listeners and its open byte
// channels. The transport beside it (./core) fills and drains these; the
// page's tests put a fake transport over the same registry.

export type UnlistenFn = () => void;
export interface BridgeEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler = (event: BridgeEvent<unknown>) => void;

export const CHANNEL_PREFIX = '__CHANNEL__:';

const handlers = new Map<string, Set<EventHandler>>();
const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

// A stream of messages from the native side, handed to a command as an argument.
export class Channel<T = Uint8Array> {
  readonly id: number;
  onmessage: (message: T) => void;
  // Where the next `size` bytes of raw bytes may be copied (a view that
  // nothing else reads or writes until they are handed on), or null for a
  // fresh array; the page's own buffers cost no zero-filled allocation.
  place: ((size: number) => Uint8Array | null) | null = null;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
    channels.set(this.id, this as Channel<unknown>);
  }

  // Stops delivery to this page; the native side drops messages for unknown ids.
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

// Hands one message to an open channel; one for a closed channel is dropped.
export function deliverToChannel(id: number, message: unknown): void {
  const ch = channels.get(id);
  if (!ch) return;
  try {
    ch.onmessage(message);
  } catch (err) {
    console.error(`channel ${id} handler failed`, err);
  }
}

// The view an open channel offers for its next `size` raw bytes, if any.
export function placeFor(id: number, size: number): Uint8Array | null {
  const view = channels.get(id)?.place?.(size) ?? null;
  return view instanceof Uint8Array && view.length === size ? view : null;
}

// One listener's failure must not keep the event from the others.
export function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event: name, payload });
    } catch (err) {
      console.error(`listener of ${name} failed`, err);
    }
  }
}

export function addListener(event: string, handler: EventHandler): void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
}

// Answers whether the event has no listener left.
export function removeListener(event: string, handler: EventHandler): boolean {
  const set = handlers.get(event);
  if (!set) return false;
  set.delete(handler);
  if (set.size > 0) return false;
  handlers.delete(event);
  return true;
}
