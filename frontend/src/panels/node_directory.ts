// The page's copy of the configured nodes, with their names.
import { nodeCommands, type NodeConfig } from '../commands';
import type { StatusBar } from './status_bar';

export class NodeDirectory {
  private list: NodeConfig[] = [];

  constructor(private readonly statusBar: StatusBar) {}

  nodes(): NodeConfig[] {
    return this.list;
  }

  async refreshNodes(): Promise<void> {
    this.list = await nodeCommands.list().catch(() => []);
    this.statusBar.setNodeCount(this.list.length);
    this.statusBar.setNodeNames(new Map(this.list.map((n) => [n.id, n.name])));
  }

  nodeName(nodeId?: string | null): string | null {
    if (!nodeId || nodeId === 'local') return null;
    return this.list.find((n) => n.id === nodeId)?.name ?? null;
  }
}
