// The crumbs and the rows of a file browser.
import { icon } from '../../kit/icons';
import { el } from '../../util/dom';
import { formatAge, formatSize } from '../../util/format';
import type { FileEntry, FolderListing } from '../node_fs';
import { baseName, isRemoteNode, parentPath } from '../paths';
import { fileKindOf } from './categories';
import { shownName } from '../names';
import { RowWindow } from './row_window';

export type SortKey = 'name' | 'size' | 'modified';
export interface SortState {
  key: SortKey;
  asc: boolean;
}

export interface ListCallbacks {
  onNavigate(path: string): void;
  onSelect(row: FileEntry, element: HTMLElement): void;
  onOpen(path: string, isDir: boolean): void;
  onDragStart(row: FileEntry, event: PointerEvent): void;
  onSort(key: SortKey): void;
  canNavigate(path: string): boolean;
}

const collator = new Intl.Collator();

export function sortRows(entries: FileEntry[], sort: SortState): FileEntry[] {
  const dir = sort.asc ? 1 : -1;
  // Each name lower-cased once, not at every comparison.
  const keyed = entries.map((entry) => ({ entry, lower: sort.key === 'name' ? entry.name.toLowerCase() : '' }));
  type Keyed = (typeof keyed)[number];
  const key = (a: Keyed, b: Keyed): number => {
    if (sort.key === 'size') return a.entry.size - b.entry.size;
    if (sort.key === 'modified') return (a.entry.mtime ?? 0) - (b.entry.mtime ?? 0);
    return collator.compare(a.lower, b.lower);
  };
  // Array sort is stable, so equal keys keep the listing's order.
  keyed.sort((a, b) => (a.entry.isDir !== b.entry.isDir ? (a.entry.isDir ? -1 : 1) : dir * key(a, b)));
  return keyed.map((k) => k.entry);
}

const LOCKED_TIP = 'Outside the project folder — enable Full access to browse here';

export class FileListView {
  readonly crumbs = el('div', 'fb-breadcrumb');
  readonly list = el('ul', 'fb-list');
  // A long path overflows on the left: the folder shown is the crumb that
  // must stay in sight. The crumbs can still change width after they are
  // drawn (a font that arrives later), so the end is sought again whenever
  // the bar or a crumb changes size, not only once.
  private readonly keepEnd = new ResizeObserver(() => {
    this.crumbs.scrollLeft = this.crumbs.scrollWidth;
  });
  // The entry rows of the shown listing, those in sight as elements.
  private rows: RowWindow | null = null;
  private selected: string | null = null;
  private readonly follow = new ResizeObserver(() => this.rows?.update());

  constructor(
    private readonly nodeId: string | undefined,
    private readonly cb: ListCallbacks,
  ) {
    this.list.addEventListener('scroll', () => this.rows?.update(), { passive: true });
    this.follow.observe(this.list);
  }

  renderBreadcrumb(listing: FolderListing): void {
    const chain: string[] = [];
    for (let p: string | null = listing.path; p !== null; p = parentPath(p)) chain.unshift(p);
    const parts: HTMLElement[] = [];
    chain.forEach((path, i) => {
      const label = shownName(baseName(path) || path);
      const crumb = el('button', 'fb-crumb', undefined, { type: 'button' });
      if (i === 0) crumb.append(icon(isRemoteNode(this.nodeId) ? 'server' : 'hardDrive', 13));
      if (i !== 0 || label !== '/') crumb.append(el('span', undefined, label));
      if (i === chain.length - 1) crumb.classList.add('is-current');
      else if (this.cb.canNavigate(path)) crumb.addEventListener('click', () => this.cb.onNavigate(path));
      else {
        crumb.classList.add('is-locked');
        crumb.disabled = true;
        crumb.title = LOCKED_TIP;
      }
      if (i > 0) {
        const sep = el('span', 'fb-crumb-sep');
        sep.append(icon('chevronRight', 12));
        parts.push(sep);
      }
      parts.push(crumb);
    });
    this.crumbs.replaceChildren(...parts);
    this.crumbs.scrollLeft = this.crumbs.scrollWidth;
    this.keepEnd.disconnect();
    for (const part of [this.crumbs, ...parts]) this.keepEnd.observe(part);
  }

  renderList(listing: FolderListing, sort: SortState): void {
    const items: HTMLElement[] = [this.headRow(sort)];
    if (listing.parent !== null && this.cb.canNavigate(listing.parent)) {
      const parent = listing.parent;
      const row = el('li', 'fb-row is-dir is-parent', undefined, { 'data-path': parent, 'data-fb-drop': '1', 'data-fb-dir': parent });
      row.append(this.rowIcon(icon('folderUp', 15)), el('span', 'fb-row-name', '..'));
      row.addEventListener('dblclick', () => this.cb.onNavigate(parent));
      items.push(row);
    }
    // Rows come unmarked; the caller marks the selection again.
    this.rows = null;
    this.selected = null;
    if (listing.entries.length === 0) {
      items.push(this.stateItem('folderOpen', 'This folder is empty'));
      this.list.replaceChildren(...items);
      return;
    }
    const now = Date.now();
    const sorted = sortRows(listing.entries, sort);
    const rows = new RowWindow(this.list, sorted.length, (i) => this.entryRow(sorted[i], now));
    this.list.replaceChildren(...items, ...rows.nodes());
    this.rows = rows;
    rows.update();
  }

  // Marks the row of `path`, and any row of it made later as the list scrolls.
  setSelected(path: string | null): void {
    this.selected = path;
    for (const row of this.rows?.shown() ?? [])
      row.classList.toggle('is-selected', path !== null && row.dataset.path === path);
  }

  setLoading(): void {
    const item = this.stateItem('loaderCircle', 'Loading…');
    item.querySelector('.fb-state-icon')?.classList.add('is-spin');
    this.showState(item);
  }

  setError(text: string, retry: () => void): void {
    const item = this.stateItem('triangleAlert', shownName(text));
    const button = el('button', 'fb-state-btn', 'Retry', { type: 'button' });
    button.addEventListener('click', retry);
    item.append(button);
    this.showState(item);
  }

  // The listing's rows go with it, and what they held.
  private showState(item: HTMLElement): void {
    this.rows = null;
    this.list.replaceChildren(item);
  }

  private headRow(sort: SortState): HTMLElement {
    const row = el('li', 'fb-head');
    const cols: Array<[SortKey, string, string]> = [
      ['name', 'fb-col-name', 'Name'],
      ['size', 'fb-col-size', 'Size'],
      ['modified', 'fb-col-mod', 'Modified'],
    ];
    for (const [key, cls, text] of cols) {
      const b = el('button', `fb-head-cell ${cls}`, text, { type: 'button' });
      if (sort.key === key) {
        b.classList.add('is-active');
        b.append(icon(sort.asc ? 'chevronUp' : 'chevronDown', 12));
      }
      b.addEventListener('click', () => this.cb.onSort(key));
      row.append(b);
    }
    return row;
  }

  private rowIcon(svg: SVGElement, category?: string): HTMLElement {
    const span = el('span', 'fb-row-icon');
    if (category) span.dataset.cat = category;
    span.append(svg);
    return span;
  }

  private entryRow(entry: FileEntry, now: number): HTMLElement {
    const row = el('li', entry.isDir ? 'fb-row is-dir' : 'fb-row', undefined, { 'data-path': entry.path });
    if (this.selected !== null && entry.path === this.selected) row.classList.add('is-selected');
    if (entry.isDir) {
      row.dataset.fbDrop = '1';
      row.dataset.fbDir = entry.path;
      row.append(this.rowIcon(icon('folder', 15)));
    } else {
      const kind = fileKindOf(entry.name);
      row.append(this.rowIcon(icon(kind.icon, 15), kind.category));
      row.addEventListener('pointerdown', (e) => {
        if (e.button === 0) this.cb.onDragStart(entry, e);
      });
    }
    row.append(
      el('span', 'fb-row-name', shownName(entry.name)),
      el('span', 'fb-row-size', entry.isDir ? '' : formatSize(entry.size)),
      el('span', 'fb-row-mod', entry.mtime !== undefined ? formatAge(entry.mtime, now) : ''),
    );
    row.addEventListener('click', () => {
      if (row.dataset.dragEnded === '1') return void delete row.dataset.dragEnded;
      this.cb.onSelect(entry, row);
    });
    row.addEventListener('dblclick', () => this.cb.onOpen(entry.path, entry.isDir));
    return row;
  }

  private stateItem(iconName: string, text: string): HTMLElement {
    const item = el('li', 'fb-state');
    const i = icon(iconName, 22);
    i.classList.add('fb-state-icon');
    item.append(i, el('span', undefined, text));
    return item;
  }
}
