// The bar along the bottom: the active wing's feathers, the running total,
// the badges of nodes that are not online, and the node buttons.
import { icon } from '../kit/icons';
import { alignPulses } from '../kit/pulse_phase';
import { el } from '../util/dom';
import { formatCount } from '../util/format';
import type { NodeState } from '../commands';
import type { DaemonState } from '../state/node_states';
import { localNodeLabel, NODE_STATUS_TEXT } from './node_texts';

export interface ChipEntry {
  key: string;
  title: string;
  icon: string;
  busy: boolean;
  minimized: boolean;
  focus(): void;
}

export interface ChipList {
  list(): ChipEntry[];
  activeId(): string | null;
  subscribe(fn: () => void): () => void;
}

const DAEMON_ROWS: Record<DaemonState, { cls: string; icon: string; text: string }> = {
  active: { cls: 'is-active', icon: 'wifi', text: 'Connected' },
  restarting: { cls: 'is-restarting', icon: 'wifi', text: 'Restarting…' },
  stopped: { cls: 'is-stopped', icon: 'wifiOff', text: 'Disconnected' },
};

interface Chip {
  button: HTMLButtonElement;
  icon: string;
  dot: HTMLSpanElement;
  text: HTMLSpanElement;
  focus(): void;
}

export interface StatusBarActions {
  showFeathers(): void;
  showDaemon(): void;
  showNodes(): void;
}

export class StatusBar {
  private readonly count = el('span', 'status-count', formatCount(0, 'feather'));
  private readonly sessions = el('div', 'status-sessions');
  private readonly total = el('button', 'status-total', undefined, { type: 'button', title: 'Show all feathers' });
  private readonly badges = el('div', 'status-node-badges');
  private readonly nodes = el('button', 'status-nodes', undefined, { type: 'button', title: 'Worker nodes' });
  private readonly daemon = el('button', 'status-daemon', undefined, { type: 'button', title: `${localNodeLabel} status` });
  private readonly nodesText = el('span', undefined, 'Nodes');
  private chips = new Map<string, Chip>();
  private list: ChipList | null = null;
  private unsubscribe: (() => void) | null = null;
  private states: Record<string, NodeState> = {};
  private names = new Map<string, string>();
  private requiredEngine: string | null = null;
  private shownTotal: number | null = null;

  constructor(footer: HTMLElement, actions: StatusBarActions) {
    this.nodes.append(icon('network', 13), this.nodesText);
    footer.append(this.count, this.sessions, this.total, this.badges, this.nodes, this.daemon);
    this.total.addEventListener('click', actions.showFeathers);
    this.daemon.addEventListener('click', actions.showDaemon);
    this.nodes.addEventListener('click', actions.showNodes);
    this.setTotal(0);
    this.setDaemon('stopped');
  }

  bind(list: ChipList | null): void {
    this.unsubscribe?.();
    this.list = list;
    this.unsubscribe = list ? list.subscribe(() => this.render()) : null;
    this.render();
  }

  private render(): void {
    const entries = this.list?.list() ?? [];
    const active = this.list?.activeId() ?? null;
    this.count.textContent = formatCount(entries.length, 'feather');
    const keep = new Set<string>();
    entries.forEach((entry, at) => {
      keep.add(entry.key);
      let chip = this.chips.get(entry.key);
      if (chip && chip.icon !== entry.icon) {
        chip.button.remove();
        chip = undefined;
      }
      if (!chip) chip = this.makeChip(entry);
      chip.focus = entry.focus;
      const b = chip.button;
      b.classList.toggle('is-active', entry.key === active);
      b.classList.toggle('is-busy', entry.busy);
      b.classList.toggle('is-minimized', entry.minimized);
      chip.dot.hidden = !entry.busy;
      chip.text.textContent = entry.title;
      b.title = entry.minimized ? `Restore ${entry.title}` : entry.busy ? `Running: ${entry.title}` : entry.title;
      if (this.sessions.children[at] !== b) this.sessions.insertBefore(b, this.sessions.children[at] ?? null);
    });
    for (const [key, chip] of this.chips) {
      if (keep.has(key)) continue;
      chip.button.remove();
      this.chips.delete(key);
    }
    if (entries.some((entry) => entry.busy)) alignPulses(this.sessions);
  }

  private makeChip(entry: ChipEntry): Chip {
    const button = el('button', 'session-chip', undefined, { type: 'button' });
    if (entry.icon) {
      const i = icon(entry.icon, 13);
      i.classList.add('session-icon');
      button.append(i);
    }
    const chip: Chip = { button, icon: entry.icon, dot: el('span', 'session-dot'), text: el('span'), focus: entry.focus };
    button.append(chip.dot, chip.text);
    button.addEventListener('click', () => chip.focus());
    this.chips.set(entry.key, chip);
    return chip;
  }

  // Set every two seconds by the daemon's poll: the same count leaves the
  // bar as it is, so nothing is laid out or painted.
  setTotal(n: number): void {
    if (n === this.shownTotal) return;
    this.shownTotal = n;
    this.total.replaceChildren(icon('feather', 13), el('span', undefined, formatCount(n, 'feather')));
  }

  setDaemon(state: DaemonState): void {
    const row = DAEMON_ROWS[state];
    this.daemon.classList.remove('is-active', 'is-restarting', 'is-stopped');
    this.daemon.classList.add(row.cls);
    this.daemon.replaceChildren(icon(row.icon, 13), el('span', undefined, row.text));
  }

  setNodeCount(n: number): void {
    this.nodesText.textContent = n > 0 ? `${n} Nodes` : 'Nodes';
  }

  setNodeStates(states: Record<string, NodeState>): void {
    this.states = states;
    this.renderBadges();
  }

  setNodeNames(names: Map<string, string>): void {
    this.names = names;
    this.renderBadges();
  }

  setRequiredEngine(version: string | null): void {
    this.requiredEngine = version;
    this.renderBadges();
  }

  private renderBadges(): void {
    const badges = Object.values(this.states)
      .filter((s) => s.status !== 'online')
      .map((s) => {
        const name = this.names.get(s.nodeId) ?? s.nodeId;
        const badge = el('span', `node-badge is-${s.status}`);
        const bird = icon('bird', 13);
        bird.classList.add('node-badge-bird');
        badge.append(bird, el('span', undefined, name));
        const text = NODE_STATUS_TEXT[s.status] ?? { label: s.status, description: '' };
        let description = text.description;
        if (s.status === 'versionMismatch' && s.daemonVersion) {
          description = this.requiredEngine
            ? `Runs quarnd v${s.daemonVersion}; this app requires engine v${this.requiredEngine}. Redeploy quarnd on the node to launch new feathers here (running ones keep going).`
            : `Runs quarnd v${s.daemonVersion}; redeploy it to match this app's engine.`;
        }
        const lines = [`${name}: ${text.label}`];
        if (description) lines.push(description);
        if (s.lastSeen !== null && s.lastSeen !== undefined) lines.push(`Last seen ${new Date(s.lastSeen).toLocaleTimeString()}`);
        badge.title = lines.join('\n');
        return badge;
      });
    this.badges.replaceChildren(...badges);
  }
}
