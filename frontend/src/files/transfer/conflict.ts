// The "Item already exists" question and the per-transfer memory of an
// apply-to-all answer.
import { acquireOverlay } from '../../kit/overlay';
import { el } from '../../util/dom';
import type { ConflictChoice, ConflictResolver } from './engine';
import { shownName } from '../names';

export function askConflict(name: string): Promise<{ choice: ConflictChoice; applyAll: boolean }> {
  return new Promise((resolve) => {
    const overlay = el('div', 'modal-overlay');
    const box = el('div', 'modal');
    const check = el('input', undefined, undefined, { type: 'checkbox' });
    const checkLabel = el('label', 'modal-check');
    checkLabel.append(check, document.createTextNode(' Apply to all remaining conflicts'));
    const actions = el('div', 'modal-actions');
    box.append(
      el('h2', 'modal-title', 'Item already exists'),
      el('p', 'modal-label', `"${shownName(name)}" already exists in this folder. What would you like to do?`),
      checkLabel,
      actions,
    );
    overlay.append(box);
    const release = acquireOverlay();
    const controller = new AbortController();
    const answer = (choice: ConflictChoice) => {
      controller.abort();
      overlay.remove();
      release();
      resolve({ choice, applyAll: check.checked });
    };
    const buttons: Array<[string, ConflictChoice]> = [
      ['Cancel', 'cancel'],
      ['Skip', 'skip'],
      ['Keep both', 'keep-both'],
      ['Replace', 'replace'],
    ];
    for (const [label, choice] of buttons) {
      const b = el('button', choice === 'replace' ? 'modal-btn modal-btn-primary' : 'modal-btn', label, { type: 'button' });
      b.addEventListener('click', () => answer(choice), { signal: controller.signal });
      actions.append(b);
    }
    document.addEventListener('keydown', (e) => e.key === 'Escape' && answer('cancel'), { signal: controller.signal });
    overlay.addEventListener('pointerdown', (e) => e.target === overlay && answer('cancel'), { signal: controller.signal });
    document.body.append(overlay);
  });
}

export function createConflictResolver(ask = askConflict): ConflictResolver {
  let remembered: ConflictChoice | null = null;
  return async (name) => {
    if (remembered) return remembered;
    const { choice, applyAll } = await ask(name);
    if (applyAll) remembered = choice;
    return choice;
  };
}
