// A files feather: one folder of one node, with its actions, the editor panel
// in place of the list and the cards of the transfers it receives.
import { dialog } from '@bridge';
import { icon } from '../../kit/icons';
import { promptDialog } from '../../kit/prompt';
import { el } from '../../util/dom';
import { EditorPanel } from '../editor/editor_panel';
import { listFolder, removePath, renameInPlace, watchFolder, workingFolder, type FileEntry, type FolderListing } from '../node_fs';
import { baseName, isInsideRoot, isRemoteNode, normalizeNodeId } from '../paths';
import { startTransfer, summaryNotice, transferErrorText } from '../transfer/engine';
import { createConflictResolver } from '../transfer/conflict';
import { TransfersPanel } from '../transfer/panel';
import { FileActionBar, type ActionItem } from './action_bar';
import { fileClipboard } from './clipboard';
import { startFileDrag, type DropDetail } from './drag';
import { FileListView, type SortKey, type SortState } from './list_view';
import type { FeatherBody } from '../../state/canvas_types';
import { shownName } from '../names';

export const REMOTE_POLL_MS = 4000;

export interface FileBrowserOptions {
  startPath?: string;
  rootPath?: string;
  fullAccess?: boolean;
  nodeId?: string;
  onLabel?: (label: string) => void;
  onStateChange?: () => void;
}

export interface FileBrowserState {
  path?: string;
  nodeId: string;
  fullAccess?: true;
}

export class FileBrowser {
  readonly nodeId: string;
  readonly root: HTMLElement;
  private rootPath: string | null;
  private fullAccess: boolean;
  private currentPath: string | null = null;
  private selected: string | null = null;
  private sort: SortState = { key: 'name', asc: true };
  private lastListing: FolderListing | null = null;
  private listSeq = 0;
  private watchSeq = 0;
  private stopWatch: (() => void) | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private disposed = false;
  private readonly view: FileListView;
  private readonly actions: FileActionBar;
  private readonly transfers: TransfersPanel;
  private readonly editor: EditorPanel;
  private readonly guard: HTMLInputElement;
  private readonly pasteButton: HTMLButtonElement;
  private readonly unsubscribeClipboard: () => void;

  constructor(
    private readonly handle: FeatherBody,
    private readonly options: FileBrowserOptions = {},
  ) {
    this.nodeId = normalizeNodeId(options.nodeId);
    this.rootPath = options.rootPath ?? null;
    this.fullAccess = options.fullAccess ?? false;
    this.root = el('div', 'fb', undefined, { 'data-fb-node': this.nodeId, tabindex: 0 });

    this.view = new FileListView(this.nodeId, {
      onNavigate: (p) => void this.navigate(p),
      onSelect: (row, element) => this.selectRow(row, element),
      onOpen: (p, isDir) => this.open(p, isDir),
      onDragStart: (row, e) => startFileDrag(e.currentTarget as HTMLElement, e, { srcPath: row.path, srcNodeId: this.nodeId, label: shownName(row.name) }),
      onSort: (key) => this.toggleSort(key),
      canNavigate: (p) => this.canNavigate(p),
    });

    const label = el('label', 'fb-guard', undefined, { title: 'Allow browsing outside the project folder' });
    this.guard = el('input', undefined, undefined, { type: 'checkbox' });
    this.guard.checked = this.fullAccess;
    this.guard.addEventListener('change', () => void this.setFullAccess(this.guard.checked));
    label.append(this.guard, el('span', undefined, 'Full access'));
    this.pasteButton = el('button', 'pane-tool fb-refresh fb-paste', undefined, { type: 'button', title: 'Paste here (⌘V)' });
    this.pasteButton.append(icon('clipboardPaste', 14));
    this.pasteButton.addEventListener('click', () => this.pasteHere());
    const refresh = el('button', 'pane-tool fb-refresh', undefined, { type: 'button', title: 'Refresh' });
    refresh.append(icon('rotateCw', 14));
    refresh.addEventListener('click', () => void this.refresh());
    const header = el('div', 'fb-header');
    header.append(this.view.crumbs, label, this.pasteButton, refresh);

    this.actions = new FileActionBar({
      onOpen: (item) => this.open(item.path, item.isDir),
      onCopy: (item) => this.clip(item, 'copy'),
      onCut: (item) => this.clip(item, 'move'),
      onRename: (item) => void this.renameAction(item),
      onDelete: (item) => void this.deleteAction(item),
    });
    this.root.append(header, this.actions.el, this.view.list);
    this.transfers = new TransfersPanel(this.root);
    this.editor = new EditorPanel({ host: this.root, nodeId: this.nodeId, onClose: () => this.editorClosed() });
    this.unsubscribeClipboard = fileClipboard.subscribe((has) => (this.pasteButton.hidden = !has));

    handle.body.append(this.root);
    handle.onClose(() => this.dispose());
    this.root.addEventListener('keydown', (e) => this.onKey(e));
    this.root.addEventListener('fb-drop', (e) => {
      const d = (e as CustomEvent<DropDetail>).detail;
      this.runTransfer(d.srcPath, d.srcNodeId, d.destDir, 'copy');
    });
    void this.start();
  }

  private async start(): Promise<void> {
    let folder = this.options.startPath;
    if (folder === undefined) folder = await workingFolder(this.nodeId).catch(() => '/');
    if (!this.disposed) await this.navigate(folder);
  }

  getState(): FileBrowserState {
    const state: FileBrowserState = { nodeId: this.nodeId };
    if (this.currentPath !== null) state.path = this.currentPath;
    if (this.fullAccess) state.fullAccess = true;
    return state;
  }

  canNavigate(path: string): boolean {
    return this.fullAccess || this.rootPath === null || isInsideRoot(this.rootPath, path);
  }

  async navigate(path: string): Promise<void> {
    const target = this.canNavigate(path) ? path : (this.rootPath ?? path);
    const seq = ++this.listSeq;
    this.view.setLoading();
    let listing: FolderListing;
    try {
      listing = await listFolder(target, this.nodeId);
    } catch (err) {
      if (!this.disposed && seq === this.listSeq)
        this.view.setError(`Cannot open directory: ${String(err)}`, () => void this.navigate(target));
      return;
    }
    if (this.disposed || seq !== this.listSeq) return;
    if (this.rootPath === null) this.rootPath = listing.path;
    if (this.editor.isOpen()) this.editor.close();
    this.actions.clear();
    this.lastListing = listing;
    this.currentPath = listing.path;
    this.selected = null;
    const label = shownName(baseName(listing.path) || listing.path);
    this.handle.setTitle(`Files — ${label}`);
    this.options.onLabel?.(label);
    this.view.renderBreadcrumb(listing);
    this.view.renderList(listing, this.sort);
    this.watchCurrent();
  }

  async refresh(): Promise<void> {
    if (this.disposed || this.currentPath === null) return;
    const seq = this.listSeq;
    const path = this.currentPath;
    let listing: FolderListing;
    try {
      listing = await listFolder(path, this.nodeId);
    } catch {
      return;
    }
    // A navigation that was under way when this began may have ended since:
    // this listing is then another folder's.
    if (this.disposed || seq !== this.listSeq || path !== this.currentPath) return;
    this.lastListing = listing;
    this.view.renderList(listing, this.sort);
    this.view.setSelected(this.selected);
  }

  async setFullAccess(on: boolean): Promise<void> {
    if (on === this.fullAccess) return;
    this.fullAccess = on;
    this.guard.checked = on;
    this.options.onStateChange?.();
    if (!on && this.rootPath !== null && this.currentPath !== null && !isInsideRoot(this.rootPath, this.currentPath)) {
      await this.navigate(this.rootPath);
    } else if (this.lastListing) {
      this.view.renderBreadcrumb(this.lastListing);
      this.view.renderList(this.lastListing, this.sort);
      this.view.setSelected(this.selected);
    }
  }

  toggleSort(key: SortKey): void {
    this.sort = this.sort.key === key ? { key, asc: !this.sort.asc } : { key, asc: true };
    if (!this.lastListing) return void this.refresh();
    this.view.renderList(this.lastListing, this.sort);
    this.view.setSelected(this.selected);
  }

  selectRow(row: FileEntry, _element: HTMLElement): void {
    this.selected = row.path;
    this.view.setSelected(row.path);
    this.actions.show({ path: row.path, name: row.name, isDir: row.isDir });
  }

  open(path: string, isDir: boolean): void {
    if (isDir) return void this.navigate(path);
    this.selected = path;
    this.view.setSelected(path);
    this.view.list.hidden = true;
    void this.editor.open(path);
  }

  private editorClosed(): void {
    this.view.list.hidden = false;
    this.selected = null;
    this.view.setSelected(null);
    this.actions.clear();
  }

  private afterChange(failure: unknown | null): void {
    if (this.disposed) return;
    if (failure !== null) {
      this.view.setError(String(failure), () => void this.refresh());
      return;
    }
    this.selected = null;
    this.actions.clear();
    void this.refresh();
  }

  async renameAction(item: ActionItem): Promise<void> {
    const name = await promptDialog('Rename', { value: item.name, okLabel: 'Rename' });
    if (name === null || name === item.name) return;
    try {
      await renameInPlace(item.path, name, this.nodeId);
    } catch (err) {
      return this.afterChange(err);
    }
    this.afterChange(null);
  }

  async deleteAction(item: ActionItem): Promise<void> {
    const message = `Delete "${shownName(item.name)}"?${item.isDir ? '\n\nThis removes the folder and everything in it.' : ''}`;
    const ok = await dialog.confirm(message, { title: 'Delete', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' });
    if (!ok) return;
    try {
      await removePath(item.path, item.isDir, this.nodeId);
    } catch (err) {
      return this.afterChange(err);
    }
    this.afterChange(null);
  }

  clip(item: ActionItem, mode: 'copy' | 'move'): void {
    fileClipboard.set({ path: item.path, nodeId: this.nodeId, mode });
    this.actions.flash(mode === 'copy' ? 'Copied — paste elsewhere with ⌘V' : 'Cut — paste elsewhere with ⌘V');
  }

  pasteHere(): void {
    const item = fileClipboard.read();
    if (!item || this.currentPath === null) return;
    this.runTransfer(item.path, item.nodeId, this.currentPath, item.mode);
  }

  private onKey(e: KeyboardEvent): void {
    if (this.editor.isOpen() || !(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    const item = this.actions.selected();
    if ((key === 'c' || key === 'x') && this.selected !== null && item) {
      e.preventDefault();
      this.clip(item, key === 'c' ? 'copy' : 'move');
    } else if (key === 'v' && fileClipboard.has() && this.currentPath !== null) {
      e.preventDefault();
      this.pasteHere();
    }
  }

  runTransfer(srcPath: string, srcNodeId: string, destDir: string, mode: 'copy' | 'move'): void {
    let card: ReturnType<TransfersPanel['start']> | null = null;
    const transfer = startTransfer({
      srcPath,
      srcNodeId,
      destDir,
      destNodeId: this.nodeId,
      mode,
      resolveConflict: createConflictResolver(),
      onProgress: (p) => card?.update(p),
    });
    card = this.transfers.start(transfer.id, `Copying ${shownName(baseName(srcPath))}…`, () => transfer.cancel());
    transfer.done.then(
      (summary) => {
        card!.succeed(summaryNotice(summary));
        if (mode === 'move') fileClipboard.clear();
        void this.refresh();
      },
      (err) => card!.fail(transferErrorText(err)),
    );
  }

  watchCurrent(): void {
    this.stopWatching();
    if (this.disposed || this.currentPath === null) return;
    if (isRemoteNode(this.nodeId)) {
      this.pollTimer = setInterval(() => void this.refresh(), REMOTE_POLL_MS);
      return;
    }
    const seq = ++this.watchSeq;
    watchFolder(this.currentPath, () => void this.refresh(), this.nodeId).then(
      (stop) => {
        if (this.disposed || seq !== this.watchSeq) return void safely(stop);
        this.stopWatch = stop;
      },
      () => {},
    );
  }

  stopWatching(): void {
    this.watchSeq++;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
    const stop = this.stopWatch;
    this.stopWatch = null;
    if (stop) safely(stop);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.unsubscribeClipboard();
    this.editor.dispose();
    this.transfers.dispose();
    this.actions.dispose();
    this.stopWatching();
  }
}

function safely(fn: () => void): void {
  try {
    fn();
  } catch {
    /* a watch that cannot stop has nothing left to do */
  }
}
