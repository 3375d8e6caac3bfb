// The right-hand rail: the active project's launchers above, the active
// wing's feathers below, and a collapsed strip with tooltip cards.
import type { Launcher } from '../commands';
import { contextMenuOwner } from '../kit/context_menu';
import { icon, isKnownIcon } from '../kit/icons';
import { pointerReorder } from '../kit/pointer_reorder';
import type { WingFeatherList } from '../state/feather_list';
import type { LauncherActions } from '../state/runtime';
import { el } from '../util/dom';

export interface RailActions {
  onToggleCollapse(): void;
  onAddFeather(): void;
}

type NodeName = (nodeId: string) => string | null | undefined;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export class ActionRail {
  private collapsed = false;
  private launchers: Launcher[] = [];
  private launcherActions: LauncherActions | null = null;
  private nodeName: NodeName = () => undefined;
  private down = new Set<string>();
  private bound: WingFeatherList | null = null;
  private unbind: () => void = () => {};
  private readonly tooltip = el('div', 'rail-tooltip');
  private readonly menu = contextMenuOwner();
  private readonly header = el('div', 'rail-header');
  private readonly area = el('div', 'rail-launchers');
  private readonly list = el('div', 'rail-list');
  private readonly collapseButton = el('button', 'rail-icon-btn', undefined, { type: 'button' });
  private pressing = false;
  private readonly reorder = pointerReorder({
    list: () => this.area,
    rowSelector: '.rail-item',
    idOf: (row) => row.dataset.templateId ?? '',
    ids: () => this.launchers.map((l) => text(l.id)),
    onStart: () => this.hideTooltip(),
    onReorder: (ids) => this.launcherActions?.onReorder(ids),
  });

  constructor(
    private readonly root: HTMLElement,
    private readonly actions: RailActions,
  ) {
    this.tooltip.hidden = true;
    document.body.append(this.tooltip);
    this.collapseButton.addEventListener('click', () => this.actions.onToggleCollapse());
    this.paintCollapse();
    const add = el('button', 'rail-icon-btn rail-add-btn', undefined, { type: 'button', title: 'Add feather', 'aria-label': 'Add feather' });
    add.append(icon('plus', 15));
    add.addEventListener('click', () => this.actions.onAddFeather());
    this.header.append(this.collapseButton, el('span', 'rail-label', 'Feathers'), add);
    this.root.replaceChildren(this.header, this.area, this.list);
    this.renderList();
  }

  setLaunchers(launchers: Launcher[], actions: LauncherActions | null, nodeName?: NodeName): void {
    this.launchers = [...launchers].sort((a, b) => Number(a.order ?? 0) - Number(b.order ?? 0));
    this.launcherActions = actions;
    if (nodeName) this.nodeName = nodeName;
    this.hideTooltip();
    this.area.replaceChildren(...this.launchers.map((l) => this.launcherButton(l)));
  }

  setNodeDownIds(ids: Set<string>): void {
    this.down = new Set(ids);
    for (const button of this.area.querySelectorAll<HTMLElement>('.rail-item')) {
      const launcher = this.launchers.find((l) => text(l.id) === button.dataset.templateId);
      if (launcher) this.paintDown(button, launcher);
    }
  }

  bind(list: WingFeatherList | null): void {
    this.unbind();
    this.unbind = () => {};
    this.bound = list;
    if (list) this.unbind = list.subscribe(() => this.renderList());
    this.renderList();
  }

  setCollapsed(collapsed: boolean): void {
    this.collapsed = collapsed;
    this.hideTooltip();
    this.root.classList.toggle('is-collapsed', collapsed);
    this.paintCollapse();
  }

  private paintCollapse(): void {
    const label = this.collapsed ? 'Expand rail' : 'Collapse rail';
    this.collapseButton.title = label;
    this.collapseButton.setAttribute('aria-label', label);
    this.collapseButton.replaceChildren(icon(this.collapsed ? 'panelRightOpen' : 'panelRightClose', 15));
  }

  private isDown(launcher: Launcher): boolean {
    const node = text(launcher.nodeId);
    return node !== '' && node !== 'local' && this.down.has(node);
  }

  private paintDown(button: HTMLElement, launcher: Launcher): void {
    const down = this.isDown(launcher);
    button.classList.toggle('is-node-down', down);
    if (!down) return void button.removeAttribute('title');
    const name = this.nodeName(text(launcher.nodeId));
    button.title = name ? `${name} is offline` : 'Node offline';
  }

  private launcherIcon(launcher: Launcher, size: number): SVGElement {
    const name = text(launcher.icon);
    const svg = icon(isKnownIcon(name) ? name : 'terminal', size);
    svg.style.setProperty('--icon-color', text(launcher.color));
    return svg;
  }

  private launcherButton(launcher: Launcher): HTMLElement {
    const id = text(launcher.id);
    const button = el('button', 'rail-item', undefined, { type: 'button' });
    button.dataset.templateId = id;
    const label = el('span', 'rail-item-label', text(launcher.label));
    const nodeId = text(launcher.nodeId);
    const nodeName = (nodeId !== '' && nodeId !== 'local' ? this.nodeName(nodeId) : undefined) ?? undefined;
    if (nodeName) {
      const marker = el('span', 'rail-item-node', undefined, { title: `Runs on ${nodeName}` });
      marker.append(icon('waypoints', 11));
      label.append(marker);
    }
    const edit = el('span', 'rail-item-edit', undefined, { title: 'Edit feather' });
    edit.append(icon('pencil', 14));
    edit.addEventListener('pointerdown', (e) => e.stopPropagation());
    edit.addEventListener('click', (e) => {
      e.stopPropagation();
      this.launcherActions?.onEdit(launcher);
    });
    const grip = icon('gripVertical', 15);
    grip.classList.add('rail-item-grip');
    button.append(this.launcherIcon(launcher, 16), label, edit, grip);
    this.paintDown(button, launcher);

    button.addEventListener('click', () => {
      this.hideTooltip();
      if (this.reorder.swallowClick()) return;
      if (!this.isDown(launcher)) this.launcherActions?.onLaunch(launcher);
    });
    button.addEventListener('contextmenu', (e) => {
      const a = this.launcherActions;
      this.menu.open(e, [
        { label: 'Edit', action: () => a?.onEdit(launcher) },
        { label: 'Duplicate', action: () => a?.onDuplicate(launcher) },
        { label: 'Copy', action: () => a?.onCopy(launcher) },
        { label: 'Paste', enabled: a?.canPaste() === true, action: () => a?.onPaste() },
        { label: 'Delete', action: () => a?.onDelete(launcher) },
      ]);
    });
    button.addEventListener('pointerdown', (e) => {
      if (e.button === 0) {
        this.pressing = true;
        document.addEventListener('pointerup', () => (this.pressing = false), { once: true });
      }
      this.reorder.press(e, button, id);
    });
    button.addEventListener('pointerenter', () => this.showTooltip(button, launcher, nodeName));
    button.addEventListener('pointerleave', () => this.hideTooltip());
    return button;
  }

  private showTooltip(button: HTMLElement, launcher: Launcher, nodeName: string | undefined): void {
    if (!this.collapsed || this.pressing) return;
    const head = el('div', 'rail-tooltip-head');
    head.append(this.launcherIcon(launcher, 14), el('span', 'rail-tooltip-name', text(launcher.label)));
    const sub = el('div', nodeName ? 'rail-tooltip-sub is-remote' : 'rail-tooltip-sub', nodeName ? `Remote · ${nodeName}` : 'Local');
    this.tooltip.replaceChildren(head, sub);
    const box = button.getBoundingClientRect();
    this.tooltip.style.right = `${window.innerWidth - box.left + 10}px`;
    this.tooltip.style.top = `${box.top}px`;
    this.tooltip.hidden = false;
  }

  private hideTooltip(): void {
    this.tooltip.hidden = true;
  }

  private renderList(): void {
    const entries = this.bound?.list() ?? [];
    const head = el('div', 'rail-list-head');
    head.append(el('span', 'rail-list-label', 'On this wing'), el('span', 'rail-list-count', String(entries.length)));
    if (entries.length === 0) {
      this.list.replaceChildren(head, el('div', 'rail-list-empty', 'No feathers yet'));
      return;
    }
    const activeKey = this.bound?.activeId() ?? null;
    const rows = entries.map((entry) => {
      const row = el('div', entry.key === activeKey ? 'rail-feather is-active' : 'rail-feather');
      const open = el('button', 'rail-feather-open', undefined, { type: 'button', title: entry.title });
      const label = el('span', 'rail-feather-label', entry.title);
      if (entry.busy) label.append(el('span', 'rail-feather-busy'));
      open.append(icon(entry.icon && isKnownIcon(entry.icon) ? entry.icon : 'terminal', 15), label);
      open.addEventListener('click', () => entry.focus());
      row.append(open);
      if (entry.close) {
        const kill = el('button', 'rail-feather-kill', undefined, { type: 'button', title: 'Close feather', 'aria-label': 'Close feather' });
        kill.append(icon('x', 13));
        kill.addEventListener('click', (e) => {
          e.stopPropagation();
          entry.close();
        });
        row.append(kill);
      }
      const items = [{ label: 'Focus', action: () => entry.focus() }];
      if (entry.close) items.push({ label: 'Close', action: () => entry.close() });
      row.addEventListener('contextmenu', (e) => this.menu.open(e, items));
      return row;
    });
    this.list.replaceChildren(head, ...rows);
  }
}
