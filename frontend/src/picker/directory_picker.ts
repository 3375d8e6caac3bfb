// A modal for choosing a folder on this machine or a remote node.
import { icon } from '../kit/icons';
import { modalActions, modalInput, openModal } from '../kit/modal';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';
import { listFolder, makeFolder, statPath, workingFolder, type FileEntry } from '../files/node_fs';
import { baseName, joinPath, parentPath } from '../files/paths';

export interface PickerOptions {
  nodeId?: string;
  nodeName?: string;
  startPath?: string;
}

interface Row {
  name: string;
  path: string;
  up: boolean;
}

export function openDirectoryPicker(o: PickerOptions = {}): Promise<string | null> {
  return new Promise((resolve) => {
    const dlg = openModal(o.nodeName ? `Select directory — ${o.nodeName}` : 'Select directory', 'dir-picker');
    const crumbs = el('div', 'dp-crumbs');
    const list = el('ul', 'dp-list');
    const newRow = el('div', 'dp-newfolder');
    newRow.hidden = true;
    const newInput = modalInput('folder name');
    newRow.append(newInput);
    const pathInput = modalInput('/');
    pathInput.classList.add('dp-path');
    const tools = el('div', 'dp-tools');
    const newButton = el('button', 'dp-tool-btn', undefined, { type: 'button' });
    newButton.append(icon('folderPlus', 13), el('span', undefined, 'New folder'));
    const hiddenLabel = el('label', 'modal-check');
    const hiddenBox = el('input', undefined, undefined, { type: 'checkbox' });
    hiddenLabel.append(hiddenBox, document.createTextNode(' Hidden'));
    tools.append(newButton, hiddenLabel);
    const actions = modalActions('Select');
    dlg.form.append(crumbs, list, newRow, pathInput, tools, actions.row);

    let current = '';
    let parent: string | null = null;
    let subfolders: FileEntry[] = [];
    let showHidden = false;
    let cursor = -1;
    let counter = 0;
    let closed = false;

    const rows = (): Row[] => {
      const out: Row[] = [];
      if (parent !== null) out.push({ name: '..', path: parent, up: true });
      for (const f of subfolders) if (showHidden || !f.name.startsWith('.')) out.push({ name: f.name, path: f.path, up: false });
      return out;
    };

    const finish = (value: string | null) => {
      if (closed) return;
      closed = true;
      keys.abort();
      dlg.destroy();
      resolve(value);
    };

    const stateItem = (text: string, spin: boolean, retry?: () => void) => {
      const item = el('li', 'dp-state');
      const i = icon('loaderCircle', 18);
      i.classList.add('dp-state-icon');
      if (spin) i.classList.add('is-spin');
      item.append(i, el('span', undefined, text));
      if (retry) {
        const b = el('button', 'modal-btn', 'Retry', { type: 'button' });
        b.addEventListener('click', retry);
        item.append(b);
      }
      list.replaceChildren(item);
    };

    const renderList = () => {
      const visible = rows();
      const items: HTMLElement[] = visible.map((r, i) => {
        const li = el('li', r.up ? 'dp-row is-up' : 'dp-row');
        if (i === cursor) li.classList.add('is-cursor');
        const ic = icon(r.up ? 'folderUp' : 'folder', 15);
        ic.classList.add('dp-row-icon');
        li.append(ic, el('span', 'dp-row-name', r.name));
        li.addEventListener('click', () => void navigate(r.path));
        return li;
      });
      if (visible.length === 0 || (visible.length === 1 && visible[0].up)) items.push(el('li', 'dp-empty', 'no subdirectories'));
      list.replaceChildren(...items);
      list.querySelector('.is-cursor')?.scrollIntoView({ block: 'nearest' });
    };

    const renderCrumbs = () => {
      if (current === '') return void crumbs.replaceChildren();
      const chain: string[] = [];
      for (let p: string | null = current; p !== null; p = parentPath(p)) chain.unshift(p);
      const parts: HTMLElement[] = [];
      chain.forEach((p, i) => {
        if (i > 0) {
          const sep = el('span', 'dp-crumb-sep');
          sep.append(icon('chevronRight', 11));
          parts.push(sep);
        }
        const b = el('button', 'dp-crumb', baseName(p), { type: 'button' });
        if (i === chain.length - 1) b.classList.add('is-current');
        else b.addEventListener('click', () => void navigate(p));
        parts.push(b);
      });
      crumbs.replaceChildren(...parts);
      crumbs.scrollLeft = crumbs.scrollWidth;
    };

    async function navigate(path: string): Promise<void> {
      const seq = ++counter;
      stateItem('Loading…', true);
      try {
        const listing = await listFolder(path, o.nodeId);
        if (seq !== counter || closed) return;
        current = listing.path;
        parent = listing.parent;
        subfolders = listing.entries.filter((e) => e.isDir);
        cursor = -1;
        pathInput.value = current;
        renderCrumbs();
        renderList();
      } catch (err) {
        if (seq !== counter || closed) return;
        stateItem(String(err), false, () => void navigate(path));
      }
    }

    async function start(): Promise<void> {
      const wanted = o.startPath?.trim() ?? '';
      if (wanted !== '') {
        const entry = await ignoreFailure(statPath(wanted, o.nodeId), 'a stat that fails at the start falls back to the current folder silently', null);
        if (entry?.isDir) return navigate(wanted);
      }
      const seq = ++counter;
      try {
        const folder = await workingFolder(o.nodeId);
        if (seq === counter && !closed) await navigate(folder);
      } catch (err) {
        if (seq === counter && !closed) stateItem(String(err), false, () => void start());
      }
    }

    newButton.addEventListener('click', () => {
      newRow.hidden = false;
      newInput.focus();
    });
    const hideNewRow = () => {
      newRow.hidden = true;
      newInput.value = '';
    };
    newInput.addEventListener('keydown', async (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      const name = newInput.value.trim();
      if (name === '' || current === '') return;
      const target = joinPath(current, name);
      try {
        await makeFolder(target, o.nodeId);
      } catch (err) {
        stateItem(String(err), false, () => void navigate(current));
        return;
      }
      hideNewRow();
      await navigate(target);
    });
    hiddenBox.addEventListener('change', () => {
      showHidden = hiddenBox.checked;
      cursor = -1;
      renderList();
    });
    pathInput.addEventListener('input', () => (cursor = -1));

    const keys = new AbortController();
    // Escape is the picker's alone while it is open.
    document.addEventListener(
      'keydown',
      (e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (!newRow.hidden) hideNewRow();
        else finish(null);
      },
      { capture: true, signal: keys.signal },
    );
    dlg.form.addEventListener(
      'keydown',
      (e) => {
        if (e.target === newInput) return;
        const visible = rows();
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          if (visible.length === 0) return;
          const step = e.key === 'ArrowDown' ? 1 : -1;
          cursor = (cursor + step + visible.length) % visible.length;
          renderList();
        } else if (e.key === 'Enter') {
          if (cursor >= 0 && cursor < visible.length) {
            e.preventDefault();
            void navigate(visible[cursor].path);
          } else if (e.target === pathInput) {
            e.preventDefault();
            const typed = pathInput.value.trim();
            if (typed !== '') void navigate(typed);
          }
        } else if (e.key === 'Backspace' && !(e.target instanceof HTMLInputElement)) {
          if (parent !== null) {
            e.preventDefault();
            void navigate(parent);
          }
        }
      },
      { signal: keys.signal },
    );
    actions.ok.addEventListener('click', (e) => {
      e.preventDefault();
      const chosen = pathInput.value.trim() || current;
      if (chosen !== '') finish(chosen);
    });
    dlg.form.addEventListener('submit', (e) => e.preventDefault(), { signal: dlg.signal });
    actions.cancel.addEventListener('click', () => finish(null));
    dlg.onDismiss(() => finish(null));

    pathInput.focus();
    void start();
  });
}
