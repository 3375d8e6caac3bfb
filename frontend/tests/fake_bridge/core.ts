// The bridge's transport with the fake native side behind it: same exports as
// the real module, answering from the in-page model of ./model.
import { configCommands } from './config';
import { createState, type FakeInit, type FakeState } from './model';
import { nativeCommands } from './native';
import { fileCommands, fileControl } from './files';
import { webviewCommands } from './webviews';
import { pty, ptyCommands, type PtyInit } from './pty';
import { daemon, daemonCommands, type DaemonInit } from './daemon';
import { configureNodes, nodeCommands, nodes, type NodesInit } from './nodes';
import * as registry from '../../src/bridge/registry';
import type { BridgeEvent, EventHandler, UnlistenFn } from '../../src/bridge/registry';

export { Channel, type BridgeEvent, type UnlistenFn } from '../../src/bridge/registry';

const init = (globalThis as unknown as { __FAKE_INIT__?: FakeInit }).__FAKE_INIT__ ?? {};
const state: FakeState = createState(init);

const commands = {
  ...configCommands, ...nativeCommands, ...fileCommands, ...webviewCommands,
  ...ptyCommands, ...daemonCommands, ...nodeCommands,
};
// Raw request bodies by call, and the page's channels for the fake's watches.
const rawBodies = new Map<number, Uint8Array>();
let nextBody = 1;
state.rawBody = (id: number) => rawBodies.get(id) ?? new Uint8Array(0);
state.sendToChannel = registry.deliverToChannel;
state.placedBytes = 0;
state.sendBytes = (id, bytes) => {
  const offered = registry.placeFor(id, bytes.length);
  if (offered) {
    offered.set(bytes);
    state.placedBytes! += bytes.length;
  }
  registry.deliverToChannel(id, offered ?? bytes);
};

function emit(name: string, payload: unknown = null): void {
  registry.dispatchEvent(name, payload);
}

// What the tests see and drive.
const control = {
  state,
  emit,
  calls: (cmd?: string) => state.calls.filter((c) => cmd === undefined || c.cmd === cmd),
  // Answers the oldest waiting native dialog.
  answerDialog(value: unknown): boolean {
    const waiting = state.dialogs.find((d) => d.answered !== true && d.kind !== 'message');
    if (!waiting) return false;
    waiting.answered = true;
    waiting.resolve(value);
    return true;
  },
  // The user asks to close the window.
  closeRequest: () => emit('window:close-requested', null),
  project: (id: string) => state.projects.get(id),
  ...fileControl(state, emit),
  pty,
  daemon,
  nodes,
};
configureNodes((init as { nodes?: NodesInit }).nodes ?? {});
daemon.init = { ...(init as { daemon?: DaemonInit }).daemon };
pty.configure((init as { pty?: PtyInit }).pty ?? {}, {
  deliver: registry.deliverToChannel,
  emit,
});
(globalThis as unknown as { __fake: typeof control }).__fake = control;

// Arguments cross as JSON, as they do over the real bridge.
function wire(value: unknown): any {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const sent = wire(args);
  state.calls.push({ cmd, args: sent, at: performance.now() });
  // The native side answers on a later turn, as a real round trip does.
  await Promise.resolve();
  if (state.hang.has(cmd)) return new Promise<T>(() => {});
  await state.gate?.(cmd, sent);
  if (cmd in state.fail) throw state.fail[cmd];
  const handler = commands[cmd];
  if (!handler) throw `unknown command ${cmd}`;
  const result = await handler(state, sent);
  // Raw answers stay bytes, as over the real bridge.
  return (result instanceof Uint8Array ? result : wire(result)) as T;
}

// Bytes answers come back as bytes on either path of the fake.
export const invokeBytes = invoke;

export async function invokeRaw<T = unknown>(cmd: string, body: Uint8Array, headers: Record<string, string> = {}): Promise<T> {
  const bodyId = nextBody++;
  rawBodies.set(bodyId, body.slice());
  try {
    return await invoke<T>(cmd, { headers, length: body.length, bodyId });
  } finally {
    rawBodies.delete(bodyId);
  }
}

export async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  registry.addListener(event, handler as EventHandler);
  await invoke('plugin:event|listen', { event }).catch(() => {});
  return () => void registry.removeListener(event, handler as EventHandler);
}
