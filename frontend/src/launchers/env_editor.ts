// The environment-variable rows of the feather dialog, and the env record
// they save as.
import { icon } from '../kit/icons';
import { el } from '../util/dom';

export interface EnvRow {
  key: string;
  value: string;
}

export interface EnvEditor {
  element: HTMLDivElement;
  // The current pairs, kept up to date as the user types.
  rows: EnvRow[];
  addHints(keys: readonly string[]): void;
}

const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

// Rows whose key is no shell name are dropped: such a key could never be set.
export function envFromRows(rows: readonly EnvRow[]): Record<string, string> {
  const env: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (NAME.test(key)) env[key] = row.value;
  }
  return env;
}

export function createEnvEditor(initial: readonly EnvRow[]): EnvEditor {
  const element = el('div', 'fd-field');
  const list = el('div', 'fd-env');
  const rows: EnvRow[] = [];
  const add = el('button', 'fd-env-add', undefined, { type: 'button' });
  add.append(icon('plus', 13), document.createTextNode('Add variable'));
  element.append(el('label', 'modal-label', 'Env'), list, add);

  function append(pair: EnvRow): void {
    const row: EnvRow = { key: pair.key, value: pair.value };
    rows.push(row);
    const line = el('div', 'fd-env-row');
    const key = el('input', 'modal-input fd-env-key', undefined, { type: 'text', placeholder: 'KEY', spellcheck: 'false' });
    const value = el('input', 'modal-input fd-env-value', undefined, { type: 'text', placeholder: 'value', spellcheck: 'false' });
    key.value = row.key;
    value.value = row.value;
    const remove = el('button', 'fd-env-remove', undefined, { type: 'button', title: 'Remove variable', 'aria-label': 'Remove variable' });
    remove.append(icon('x', 13));
    key.addEventListener('input', () => (row.key = key.value));
    value.addEventListener('input', () => (row.value = value.value));
    remove.addEventListener('click', () => {
      const at = rows.indexOf(row);
      if (at >= 0) rows.splice(at, 1);
      line.remove();
    });
    line.append(key, value, remove);
    list.append(line);
  }

  for (const pair of initial) append(pair);
  add.addEventListener('click', () => append({ key: '', value: '' }));

  return {
    element,
    rows,
    addHints(keys) {
      for (const key of keys) if (!rows.some((r) => r.key === key)) append({ key, value: '' });
    },
  };
}
