// Whether a launcher may start a feather on its node: a node that is down or
// runs another engine is refused with a warning naming it.
import { dialog } from '@bridge';
import { daemonCommands } from '../commands';
import { nodeStates } from '../state/node_states';

async function requiredEngineAdvice(): Promise<string> {
  const required = await daemonCommands.versionInfo().then((v) => v.requiredDaemonVersion, () => null);
  return required ? `Redeploy quarnd v${required} on the node` : 'Redeploy quarnd on the node';
}

// Answers true when the launch may go on. A node without a state goes on: the
// feather reports its own connection failure.
export async function nodeAllowsLaunch(nodeId: string | undefined, nodeName: (id: string) => string | null): Promise<boolean> {
  if (!nodeId || nodeId === 'local') return true;
  const state = nodeStates.value[nodeId];
  if (!state || state.status === 'online') return true;
  const name = nodeName(nodeId) ?? nodeId;
  if (state.status === 'versionMismatch') {
    const engine = state.daemonVersion ? `engine v${state.daemonVersion}` : 'an older engine build';
    const advice = await requiredEngineAdvice();
    const text = `Node "${name}" is running ${engine}, which doesn't match this app's engine. ${advice} to launch new feathers here — feathers already running on it keep going.`;
    await dialog.message(text, { title: 'Node needs redeploy', kind: 'warning' }).catch(() => {});
    return false;
  }
  await dialog
    .message(`Node "${name}" is ${state.status}. Wait for it to reconnect.`, { title: 'Node unavailable', kind: 'warning' })
    .catch(() => {});
  return false;
}
