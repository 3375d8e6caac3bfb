// The list of projects on the left: rows with their edit and grip handles,
// the collapse and add buttons, the context menu, pointer reorder and the
// hover card.
import type { ProjectSummary } from '../commands';
import { contextMenuOwner } from '../kit/context_menu';
import { icon } from '../kit/icons';
import { pointerReorder } from '../kit/pointer_reorder';
import { el } from '../util/dom';
import { ProjectPopover } from './popover';
import { projectIcon, projectName } from './project_icon';

export interface SidebarActions {
  onAddQuarn(): void;
  onSelectQuarn(id: string): void;
  onToggleCollapse(): void;
  onEditQuarn(id: string): void;
  onDeleteQuarn(id: string): void;
  onReorder(ids: string[]): void;
  getSummary(id: string): Promise<{ wings: number; feathers: number }>;
}

export class ProjectsSidebar {
  private collapsed = false;
  private entries: ProjectSummary[] = [];
  private list: HTMLElement | null = null;
  private collapseButton: HTMLButtonElement | null = null;
  private readonly menu = contextMenuOwner();
  private readonly popover: ProjectPopover;
  private readonly reorder;
  private pressing = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly actions: SidebarActions,
  ) {
    this.popover = new ProjectPopover(actions.getSummary);
    this.reorder = pointerReorder({
      list: () => this.list,
      rowSelector: '.project-row',
      idOf: (row) => row.dataset.quarnId ?? '',
      ids: () => this.entries.map((e) => e.id),
      onStart: () => this.popover.hide(),
      onReorder: (ids) => this.actions.onReorder(ids),
    });
  }

  render(entries: ProjectSummary[], activeId: string | null): void {
    this.entries = entries;
    const header = el('div', 'sidebar-header');
    this.collapseButton = el('button', 'sidebar-icon-btn', undefined, { type: 'button' });
    this.collapseButton.addEventListener('click', () => this.actions.onToggleCollapse());
    this.paintCollapse();
    const add = el('button', 'sidebar-icon-btn sidebar-add-btn', undefined, { type: 'button', title: 'Add project', 'aria-label': 'Add project' });
    add.append(icon('plus', 15));
    add.addEventListener('click', () => this.actions.onAddQuarn());
    header.append(this.collapseButton, el('span', 'sidebar-label', 'Projects'), add);
    this.list = el('div', 'sidebar-list');
    this.list.append(...entries.map((e) => this.row(e, e.id === activeId)));
    this.root.replaceChildren(header, this.list);
  }

  setCollapsed(collapsed: boolean): void {
    this.collapsed = collapsed;
    document.getElementById('sidebar')?.classList.toggle('is-collapsed', collapsed);
    this.paintCollapse();
  }

  private paintCollapse(): void {
    const b = this.collapseButton;
    if (!b) return;
    const label = this.collapsed ? 'Expand sidebar' : 'Collapse sidebar';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.replaceChildren(icon(this.collapsed ? 'panelLeftOpen' : 'panelLeftClose', 15));
  }

  private row(entry: ProjectSummary, active: boolean): HTMLElement {
    const unreadable = entry.loadError !== undefined;
    const classes = `project-row${active ? ' is-active' : ''}${unreadable ? ' is-unreadable' : ''}`;
    const row = el('button', classes, undefined, { type: 'button' });
    // The data key stays quarnId: it is the rows' outward name, which selectors from outside the page use.
    row.dataset.quarnId = entry.id;
    const mark = projectIcon(entry, 16);
    mark.classList.add('project-icon');
    if (unreadable) {
      // Why it cannot be shown, beside the projects that can.
      const text = el('span', 'project-name');
      text.append(el('span', 'project-name-line', projectName(entry)), el('span', 'project-error', entry.loadError));
      row.title = entry.loadError ?? '';
      row.append(mark, text);
    } else {
      row.append(mark, el('span', 'project-name', entry.name));
    }
    if (active) {
      const dot = el('span', 'project-dot');
      dot.style.setProperty('--icon-color', entry.color);
      row.append(dot);
    }
    const edit = el('span', 'rail-item-edit', undefined, { title: 'Edit project' });
    edit.append(icon('pencil', 14));
    edit.addEventListener('pointerdown', (e) => e.stopPropagation());
    edit.addEventListener('click', (e) => {
      e.stopPropagation();
      this.actions.onEditQuarn(entry.id);
    });
    const grip = icon('gripVertical', 15);
    grip.classList.add('rail-item-grip');
    // What cannot be read cannot be edited; it can still be removed or moved.
    if (unreadable) row.append(grip);
    else row.append(edit, grip);
    row.addEventListener('click', () => {
      if (this.reorder.swallowClick()) return;
      this.actions.onSelectQuarn(entry.id);
    });
    row.addEventListener('contextmenu', (e) => {
      this.popover.hide();
      const remove = { label: 'Delete', action: () => this.actions.onDeleteQuarn(entry.id) };
      this.menu.open(e, unreadable ? [remove] : [{ label: 'Edit', action: () => this.actions.onEditQuarn(entry.id) }, remove]);
    });
    row.addEventListener('pointerdown', (e) => {
      if (e.button === 0) {
        this.pressing = true;
        document.addEventListener('pointerup', () => (this.pressing = false), { once: true });
      }
      this.reorder.press(e, row, entry.id);
    });
    row.addEventListener('pointerenter', () => {
      if (!this.pressing) this.popover.show(row, entry);
    });
    row.addEventListener('pointerleave', () => this.popover.hide());
    return row;
  }
}
