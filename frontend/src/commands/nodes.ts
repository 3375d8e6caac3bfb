// The configured worker nodes: listed, renamed, removed and paired.
import { call } from './call';

export interface NodeConfig {
  id: string;
  name: string;
  kind?: string;
  endpointId?: string;
  relayUrl?: string;
  insecureRelay?: boolean;
}

export const nodeCommands = {
  list: () => call<NodeConfig[]>('config_list_nodes'),
  update: (id: string, name: string, endpointId: string, relayUrl: string, insecureRelay: boolean) =>
    call<null>('config_update_node', { id, name, endpointId, relayUrl, insecureRelay }),
  remove: (id: string) => call<null>('config_remove_node', { id }),
  pair: (name: string, token: string) => call<null>('config_pair_node', { name, token }),
};
