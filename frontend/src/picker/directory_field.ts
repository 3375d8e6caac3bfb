// The "Directory" input with a Browse button and a hint telling whether the
// typed folder exists on the node.
import { icon } from '../kit/icons';
import { modalField, modalInput } from '../kit/modal';
import { el } from '../util/dom';
import { statPath } from '../files/node_fs';
import { openDirectoryPicker } from './directory_picker';

export interface DirectoryFieldOptions {
  label: string;
  placeholder?: string;
  getNodeId: () => string | undefined;
  getNodeName?: () => string | undefined;
}

export type DirectoryInput = HTMLInputElement & { fieldEl: HTMLElement; revalidate: () => Promise<void> };

export function createDirectoryField(o: DirectoryFieldOptions): DirectoryInput {
  const input = modalInput(o.placeholder ?? '') as DirectoryInput;
  const row = el('div', 'dp-input-row');
  const browse = el('button', 'dp-browse', undefined, { type: 'button', title: 'Browse…', 'aria-label': 'Browse directories' });
  browse.append(icon('folderOpen', 15));
  row.append(input, browse);
  const hint = el('span', 'dp-hint');
  hint.hidden = true;
  const field = modalField(o.label, row);
  field.append(hint);
  let checks = 0;

  const setHint = (text: string) => {
    hint.textContent = text;
    hint.hidden = text === '';
  };

  const check = async () => {
    const seq = ++checks;
    const value = input.value.trim();
    if (value === '') return setHint('');
    let text: string;
    try {
      const entry = await statPath(value, o.getNodeId());
      text = entry === null ? 'directory not found on this node' : entry.isDir ? '' : 'not a directory';
    } catch {
      text = 'node unreachable — cannot verify';
    }
    if (seq === checks && input.value.trim() === value) setHint(text);
  };

  input.addEventListener('change', () => void check());
  browse.addEventListener('click', async () => {
    const value = input.value.trim();
    const chosen = await openDirectoryPicker({
      nodeId: o.getNodeId(),
      nodeName: o.getNodeName?.(),
      startPath: value === '' ? undefined : value,
    });
    if (chosen === null) return;
    input.value = chosen;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await check();
  });
  input.fieldEl = field;
  input.revalidate = check;
  return input;
}
