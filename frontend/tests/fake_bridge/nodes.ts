// The fake's configured worker nodes, pairing, this device's id and peers.
import type { Handler } from './config';

export interface NodesInit {
  nodes?: Array<Record<string, unknown>>;
  deviceId?: string;
  // node id -> that node's peers
  peers?: Record<string, Array<Record<string, unknown>>>;
  // pairing keys the fake accepts
  tokens?: string[];
}

export const nodes = { init: {} as NodesInit, list: [] as Array<Record<string, unknown>>, counter: 0 };

export function configureNodes(init: NodesInit): void {
  nodes.init = init;
  nodes.list = structuredClone(init.nodes ?? []);
}

export const nodeCommands: Record<string, Handler> = {
  config_list_nodes: () => structuredClone(nodes.list),
  config_pair_node: (_s, a) => {
    if (!(nodes.init.tokens ?? []).includes(a.token)) throw 'pairing rejected: the key is unknown or expired';
    nodes.counter += 1;
    nodes.list.push({ id: `node-${nodes.counter}`, name: a.name || 'worker', kind: 'remote', endpointId: 'ab'.repeat(32), relayUrl: 'https://relay.example.test' });
    return null;
  },
  config_update_node: (_s, a) => {
    const n = nodes.list.find((x) => x.id === a.id);
    if (!n) throw 'node not found';
    n.name = a.name;
    return null;
  },
  config_remove_node: (_s, a) => ((nodes.list = nodes.list.filter((x) => x.id !== a.id)), null),
  daemon_device_id: () => {
    if (!nodes.init.deviceId) throw 'identity not loaded';
    return nodes.init.deviceId;
  },
  daemon_peers: (_s, a) => structuredClone(nodes.init.peers?.[a.node] ?? []),
};
