// A kit dialog that asks for one line of text.
import { el } from '../util/dom';
import { modalActions, modalInput, openModal } from './modal';

export interface PromptOptions {
  label?: string;
  placeholder?: string;
  value?: string;
  okLabel?: string;
}

// Answers the trimmed text, or null when cancelled or left blank.
export function promptDialog(title: string, o: PromptOptions = {}): Promise<string | null> {
  return new Promise((resolve) => {
    const dlg = openModal(title);
    if (o.label) dlg.form.append(el('label', 'modal-label', o.label));
    const input = modalInput(o.placeholder ?? '', o.value ?? '');
    const actions = modalActions(o.okLabel ?? 'OK');
    dlg.form.append(input, actions.row);
    const answer = (value: string | null) => {
      dlg.destroy();
      resolve(value);
    };
    dlg.onDismiss(() => answer(null));
    actions.cancel.addEventListener('click', () => answer(null), { signal: dlg.signal });
    dlg.form.addEventListener(
      'submit',
      (e) => {
        e.preventDefault();
        const text = input.value.trim();
        answer(text === '' ? null : text);
      },
      { signal: dlg.signal },
    );
    input.focus();
    input.select();
  });
}
