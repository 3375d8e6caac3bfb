// The page's copy of the configured nodes, with their names.
import { computed, signal } from '@preact/signals-core';
import { nodeCommands, type NodeConfig } from '../commands';

export class NodeDirectory {
  readonly list = signal<NodeConfig[]>([]);
  readonly names = computed(() => new Map(this.list.value.map((n) => [n.id, n.name])));

  nodes(): NodeConfig[] {
    return this.list.value;
  }

  // A failure counts as no nodes.
  async refreshNodes(): Promise<void> {
    this.list.value = await nodeCommands.list().catch(() => []);
  }

  nodeName(nodeId?: string | null): string | null {
    if (!nodeId || nodeId === 'local') return null;
    return this.list.value.find((n) => n.id === nodeId)?.name ?? null;
  }
}
