// The kit dialog and its parts: overlay, form, title, fields, inputs, actions.
import { el } from '../util/dom';
import { focusReturn } from './focus_return';
import { acquireOverlay } from './overlay';

export interface KitDialog {
  overlay: HTMLDivElement;
  form: HTMLFormElement;
  signal: AbortSignal;
  destroy(): void;
  onDismiss(handler: () => void): void;
}

export function openModal(title: string, extraClass?: string): KitDialog {
  const overlay = el('div', 'modal-overlay');
  const form = el('form', extraClass ? `modal ${extraClass}` : 'modal');
  if (title !== '') form.append(el('h2', 'modal-title', title));
  overlay.append(form);
  const focus = focusReturn(overlay);
  document.body.append(overlay);
  const release = acquireOverlay();
  const controller = new AbortController();
  let dismiss: () => void = () => {};
  let destroyed = false;

  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape') return;
      // The dialog takes the key: once the focus has gone back, it must not
      // reach a terminal as an ESC character.
      e.preventDefault();
      dismiss();
    },
    { signal: controller.signal },
  );
  // Only the press's own target counts: a press that starts on the form and
  // ends on the overlay is no press outside.
  overlay.addEventListener(
    'pointerdown',
    (e) => {
      if (e.target === overlay) dismiss();
    },
    { signal: controller.signal },
  );

  return {
    overlay,
    form,
    signal: controller.signal,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      controller.abort();
      focus.restore();
      overlay.remove();
      release();
    },
    onDismiss(handler) {
      dismiss = handler;
    },
  };
}

export function modalField(label: string, control: HTMLElement): HTMLDivElement {
  const field = el('div', 'fd-field');
  field.append(el('label', 'modal-label', label), control);
  return field;
}

export function modalInput(placeholder = '', value = '', readOnly = false): HTMLInputElement {
  const input = el('input', 'modal-input', undefined, { type: 'text' });
  input.placeholder = placeholder;
  input.value = value;
  input.readOnly = readOnly;
  return input;
}

export function primaryButton(text: string): HTMLButtonElement {
  return el('button', 'modal-btn modal-btn-primary', text, { type: 'submit' });
}

export function plainButton(text: string): HTMLButtonElement {
  return el('button', 'modal-btn', text, { type: 'button' });
}

export function modalActions(okLabel: string): { row: HTMLDivElement; cancel: HTMLButtonElement; ok: HTMLButtonElement } {
  const row = el('div', 'modal-actions');
  const cancel = plainButton('Cancel');
  const ok = primaryButton(okLabel);
  row.append(cancel, ok);
  return { row, cancel, ok };
}
