// The editor panel of a files feather: a file of the browser's node opened in
// place of the list, refused with a message when too large, binary or not
// UTF-8 text, saved by button or Mod-s.
import { dialog } from '@bridge';
import { icon } from '../../kit/icons';
import { el } from '../../util/dom';
import { formatSize } from '../../util/format';
import { previewForEditor, saveTextFile } from '../node_fs';
import { baseName } from '../paths';
import type { Editor } from './editor_module';
import { shownName } from '../names';

type EditorModule = typeof import('./editor_module');

let modulePromise: Promise<EditorModule> | null = null;

function loadEditorModule(): Promise<EditorModule> {
  modulePromise ??= import('./editor_module');
  return modulePromise;
}

export interface EditorPanelOptions {
  host: HTMLElement;
  nodeId: string;
  onClose: () => void;
}

interface Frame {
  el: HTMLElement;
  body: HTMLElement;
  cursor?: HTMLElement;
  mod?: HTMLElement;
}

export class EditorPanel {
  private editor: Editor | null = null;
  private editorPath: string | null = null;
  private editorBom = false;
  private editorFrame: Frame | null = null;
  private frame: Frame | null = null;
  private currentPath: string | null = null;
  private dirty = false;
  private disposed = false;

  constructor(private readonly o: EditorPanelOptions) {}

  isOpen(): boolean {
    return this.frame !== null;
  }

  isDirty(): boolean {
    return this.dirty;
  }

  async open(path: string): Promise<void> {
    this.dropEditor();
    this.currentPath = path;
    this.showMessage(path, 'Loading…');
    const stale = () => this.disposed || this.currentPath !== path;
    let preview;
    try {
      preview = await previewForEditor(path, this.o.nodeId);
    } catch (err) {
      if (!stale()) this.showMessage(path, `Cannot read file: ${String(err)}`);
      return;
    }
    if (stale()) return;
    if (preview.notRegular) return this.showMessage(path, 'Not a regular file (a pipe, socket or device) — no editor');
    if (preview.tooLarge) return this.showMessage(path, `File too large to edit (${formatSize(preview.size)})`);
    if (preview.binary) return this.showMessage(path, `Binary file (${formatSize(preview.size)}) — no editor`);
    if (preview.notText) return this.showMessage(path, `Not UTF-8 text (${formatSize(preview.size)}) — no editor`);
    const mod = await loadEditorModule();
    if (stale()) return;
    const name = baseName(path);
    const label = mod.languageLabel(name);
    const frame = this.buildFrame(path, label);
    const status = frame.el.querySelector('.fb-editor-status')!;
    frame.cursor = el('span', 'fb-editor-status-cursor', 'Ln 1, Col 1');
    frame.mod = el('span', 'fb-editor-status-mod', '');
    status.append(
      el('span', 'fb-editor-status-part', label),
      el('span', 'fb-editor-status-part', 'UTF-8'),
      el('span', 'fb-editor-status-part', formatSize(preview.size)),
      frame.cursor,
      frame.mod,
    );
    this.dirty = false;
    this.editorPath = path;
    this.editorBom = preview.bom ?? false;
    this.editorFrame = frame;
    this.editor = mod.createEditor({
      parent: frame.body,
      doc: preview.content,
      filename: name,
      onDirtyChange: (d) => {
        this.dirty = d;
        frame.el.classList.toggle('is-dirty', d);
        frame.mod!.textContent = d ? 'modified' : '';
        this.frame?.el.classList.toggle('is-dirty', d);
      },
      onSave: () => void this.save(),
      onCursor: (l, c) => (frame.cursor!.textContent = `Ln ${l}, Col ${c}`),
    });
    this.show(frame);
    this.editor.view.focus();
  }

  private buildFrame(path: string, label: string | null): Frame {
    const frame = el('div', 'fb-editor');
    const toolbar = el('div', 'fb-editor-toolbar');
    const back = el('button', 'fb-editor-back', undefined, { type: 'button', title: 'Back to files' });
    back.append(icon('chevronLeft', 14), el('span', undefined, 'Files'));
    back.addEventListener('click', () => void this.requestClose());
    const badge = el('span', 'fb-editor-badge');
    if (label !== null) badge.append(el('span', undefined, label), el('span', 'fb-editor-dirty-dot'));
    const save = el('button', 'fb-editor-save', undefined, { type: 'button', title: 'Save (Cmd/Ctrl+S)' });
    save.append(icon('save', 14), el('span', undefined, 'Save'));
    save.addEventListener('click', () => void this.save());
    toolbar.append(back, el('span', 'fb-editor-name', shownName(baseName(path)), { title: shownName(path) }), badge, save);
    const body = el('div', 'fb-editor-body');
    frame.append(toolbar, body, el('div', 'fb-editor-status'));
    return { el: frame, body };
  }

  private showMessage(path: string, text: string): void {
    const frame = this.buildFrame(path, null);
    frame.body.append(el('div', 'fb-editor-empty', text));
    if (this.dirty) frame.el.classList.add('is-dirty');
    this.show(frame);
  }

  private show(frame: Frame): void {
    if (this.frame && this.frame !== this.editorFrame) this.frame.el.remove();
    // An editor kept out of sight after a failed save stays in the page.
    if (this.editorFrame && frame !== this.editorFrame) this.editorFrame.el.hidden = true;
    frame.el.hidden = false;
    if (!frame.el.isConnected) this.o.host.append(frame.el);
    this.frame = frame;
  }

  async save(): Promise<void> {
    const editor = this.editor;
    const path = this.editorPath;
    if (!editor || path === null) return;
    const text = editor.getContent();
    try {
      await saveTextFile(path, text, this.o.nodeId, this.editorBom);
    } catch (err) {
      if (this.editor === editor) this.showMessage(path, `Cannot save file: ${String(err)}`);
      return;
    }
    if (this.editor !== editor || this.disposed) return;
    // Edits typed while the save ran stay marked; the status keeps the size as loaded.
    if (editor.getContent() === text) editor.markClean();
  }

  async requestClose(): Promise<boolean> {
    if (this.dirty) {
      const ok = await dialog.confirm('Discard unsaved changes?', { title: 'Unsaved changes' });
      if (!ok) return false;
    }
    this.close();
    return true;
  }

  close(): void {
    this.dropEditor();
    this.frame?.el.remove();
    this.frame = null;
    this.currentPath = null;
    this.o.onClose();
  }

  dispose(): void {
    this.disposed = true;
    this.dropEditor();
    this.frame?.el.remove();
    this.frame = null;
  }

  private dropEditor(): void {
    this.editor?.destroy();
    this.editor = null;
    this.editorFrame?.el.remove();
    this.editorFrame = null;
    this.editorPath = null;
    this.dirty = false;
  }
}
