// How the panels name the local node and each node status.
import { platform } from '../util/platform';

export const localNodeLabel = platform === 'windows' ? 'Local Node' : 'quarnd';

export const NODE_STATUS_TEXT: Record<string, { label: string; description: string }> = {
  online: { label: 'online', description: '' },
  connecting: { label: 'connecting…', description: 'Dialing the node for the first time this session.' },
  reconnecting: {
    label: 'reconnecting…',
    description: "Lost the link; retrying with backoff. Feathers on this node are paused until it's back.",
  },
  offline: {
    label: 'offline',
    description: 'Unreachable — reconnect attempts failed. Feathers on this node are frozen until it returns.',
  },
  relayOnly: {
    label: 'relay-only (degraded)',
    description: 'Connected, but only via the relay fallback (no direct path) — higher latency.',
  },
  versionSkewed: {
    label: 'proto incompatible',
    description: "The node's wire protocol is incompatible with this app; update quarnd on the node.",
  },
  versionMismatch: {
    label: 'engine update available',
    description:
      'The node still works, but runs an older engine — redeploy quarnd to launch new feathers here (running ones keep going).',
  },
  unauthorized: {
    label: 'unauthorized — re-pair',
    description: "This node's key isn't in the allowlist — re-pair it from the Nodes dialog.",
  },
};
