// The dialog that names a project and chooses its icon and colour.
import { createColorPicker } from '../kit/color_picker';
import { createIconGrid } from '../kit/icon_grid';
import { isKnownIcon } from '../kit/icons';
import { modalActions, modalField, modalInput, openModal } from '../kit/modal';
import { el } from '../util/dom';

export interface ProjectAnswer {
  name: string;
  icon: string;
  color: string;
  dir: string;
}

const DEFAULT_COLOR = '#4DABF7';

export function projectDialog(initial: ProjectAnswer | null, folderReadOnly = true): Promise<ProjectAnswer | null> {
  const dlg = openModal(initial ? 'Edit project' : 'New project', 'feather-dialog');
  const name = modalInput('Project name', initial?.name ?? '');
  const dir = modalInput('', initial?.dir ?? '', folderReadOnly);
  const grid = createIconGrid(initial && isKnownIcon(initial.icon) ? initial.icon : 'folder');
  const picker = createColorPicker(initial?.color ?? DEFAULT_COLOR);
  const actions = modalActions('Save');
  dlg.form.append(
    modalField('Name', name),
    modalField('Directory', dir),
    el('label', 'modal-label', 'Icon'),
    grid.element,
    picker.element,
    actions.row,
  );
  const validate = () => (actions.ok.disabled = name.value.trim() === '');
  name.addEventListener('input', validate);
  validate();
  name.focus();
  name.select();

  return new Promise((resolve) => {
    const finish = (answer: ProjectAnswer | null) => {
      dlg.destroy();
      resolve(answer);
    };
    dlg.onDismiss(() => finish(null));
    actions.cancel.addEventListener('click', () => finish(null));
    dlg.form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (actions.ok.disabled) return;
      finish({ name: name.value.trim(), icon: grid.get(), color: picker.getColor(), dir: dir.value.trim() });
    });
  });
}
