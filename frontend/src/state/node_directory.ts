// The page's copy of the configured nodes, with their names.
import { computed, signal } from '@preact/signals-core';
import { nodeCommands, type NodeConfig } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';

export class NodeDirectory {
  readonly list = signal<NodeConfig[]>([]);
  readonly names = computed(() => new Map(this.list.value.map((n) => [n.id, n.name])));

  nodes(): NodeConfig[] {
    return this.list.value;
  }

  async refreshNodes(): Promise<void> {
    this.list.value = await ignoreFailure(nodeCommands.list(), 'a node list that cannot be read counts as empty', []);
  }

  nodeName(nodeId?: string | null): string | null {
    if (!nodeId || nodeId === 'local') return null;
    return this.list.value.find((n) => n.id === nodeId)?.name ?? null;
  }
}
