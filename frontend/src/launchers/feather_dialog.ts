// The "New feather" / "Edit feather" dialog, through which launchers are made
// and changed.
import { commands, type Launcher } from '../commands';
import { createColorPicker } from '../kit/color_picker';
import { createIconGrid } from '../kit/icon_grid';
import { icon, isKnownIcon } from '../kit/icons';
import { modalActions, modalField, modalInput, openModal } from '../kit/modal';
import { createDirectoryField, type DirectoryInput } from '../picker/directory_field';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';
import { AGENTS, DEFAULT_AGENT, FEATHER_KINDS, KIND_DEFAULTS, agentById, isFeatherKind, type FeatherKind } from './defaults';
import { createEnvEditor, envFromRows, type EnvRow } from './env_editor';

export interface DialogNode {
  id: string;
  name: string;
}

export interface FeatherDialogOptions {
  initial?: Launcher;
  projectDir: string;
  nodes: readonly DialogNode[];
}

const URL_PLACEHOLDER = 'http://localhost:5173';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function initialEnv(initial?: Launcher): EnvRow[] {
  const env = initial?.env;
  if (!env || typeof env !== 'object') return [];
  return Object.entries(env as Record<string, unknown>).map(([key, value]) => ({ key, value: text(value) }));
}

function select(options: Array<[string, string]>, value: string): HTMLSelectElement {
  const box = el('select', 'modal-input fd-select');
  for (const [v, label] of options) box.append(el('option', undefined, label, { value: v }));
  box.value = value;
  // Enter on a drop-down belongs to the dialog alone.
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') e.stopPropagation();
  });
  return box;
}

export function openFeatherDialog(o: FeatherDialogOptions): Promise<Launcher | null> {
  const initial = o.initial;
  const editing = initial !== undefined;
  const dlg = openModal(editing ? 'Edit feather' : 'New feather', 'feather-dialog');

  let kind: FeatherKind = isFeatherKind(initial?.kind) ? initial.kind : 'term';
  let agent: string | null = text(initial?.agent) || (kind === 'ai-term' ? DEFAULT_AGENT.id : null);
  let labelTyped = text(initial?.label) !== '';

  // Kind selector.
  const kinds = el('div', 'fd-kinds');
  const kindButtons = FEATHER_KINDS.map((k) => {
    const b = el('button', 'fd-kind', undefined, { type: 'button', title: k.label });
    b.dataset.kind = k.kind;
    b.append(icon(k.icon, 15), el('span', undefined, k.label));
    b.addEventListener('click', () => chooseKind(k.kind));
    return b;
  });
  kinds.append(...kindButtons);

  const label = modalInput('', text(initial?.label));

  const icons = createIconGrid(initial && isKnownIcon(text(initial.icon)) ? text(initial.icon) : KIND_DEFAULTS[kind].icon);

  const picker = createColorPicker(text(initial?.color) || KIND_DEFAULTS[kind].color);

  // Node.
  const initialNode = text(initial?.nodeId);
  const nodeOptions: Array<[string, string]> = [['', 'Local (default)'], ...o.nodes.map((n): [string, string] => [n.id, n.name])];
  if (initialNode !== '' && !o.nodes.some((n) => n.id === initialNode)) nodeOptions.push([initialNode, '(removed node)']);
  const node = select(nodeOptions, initialNode);
  const nodeField = modalField('Node', node);
  const chosenNode = () => (node.value === '' ? undefined : node.value);
  const chosenNodeName = () => (node.value === '' ? undefined : nodeOptions.find(([v]) => v === node.value)?.[1]);
  const showNodeField = () => (nodeField.hidden = o.nodes.length === 0 || kind === 'browser');

  const env = createEnvEditor(initialEnv(initial));
  const params = el('div', 'fd-params');
  // The fields of the current kind; rebuilt at every kind change.
  let fields: {
    agent?: HTMLSelectElement;
    command?: HTMLInputElement;
    cwd?: DirectoryInput;
    target?: HTMLInputElement;
    path?: DirectoryInput;
    url?: HTMLInputElement;
  } = {};

  const directory = (value: string) => {
    const field = createDirectoryField({ label: 'Directory', placeholder: o.projectDir, getNodeId: chosenNode, getNodeName: chosenNodeName });
    field.value = value;
    if (value.trim() !== '') void field.revalidate();
    return field;
  };
  const textField = (caption: string, placeholder: string, value: string) => {
    const input = modalInput(placeholder, value);
    input.addEventListener('input', validate);
    params.append(modalField(caption, input));
    return input;
  };

  function buildParams(): void {
    params.replaceChildren();
    fields = {};
    const sameKind = initial?.kind === kind;
    if (kind === 'ai-term') {
      const box = select(AGENTS.map((a) => [a.id, a.label]), agent ?? DEFAULT_AGENT.id);
      box.addEventListener('change', () => chooseAgent(box.value));
      params.append(modalField('Agent', box));
      fields.agent = box;
    }
    if (kind === 'term' || kind === 'ai-term') {
      const command = sameKind ? text(initial?.command) : kind === 'ai-term' ? (agentById(agent)?.command ?? '') : '';
      fields.command = textField('Command', '(interactive shell)', command);
      params.append(env.element);
      fields.cwd = directory(text(initial?.cwd));
      params.append(fields.cwd.fieldEl);
    } else if (kind === 'ssh') {
      fields.target = textField('Target', 'user@host', text(initial?.sshTarget));
    } else if (kind === 'files') {
      fields.path = directory(text(initial?.path));
      params.append(fields.path.fieldEl);
    } else {
      fields.url = textField('URL', URL_PLACEHOLDER, text(initial?.url));
    }
  }

  function markKinds(): void {
    for (const b of kindButtons) b.classList.toggle('is-active', b.dataset.kind === kind);
  }

  function chooseKind(next: FeatherKind): void {
    if (next === kind) return;
    kind = next;
    if (kind === 'ai-term' && agent === null) agent = DEFAULT_AGENT.id;
    if (!editing) {
      icons.set(KIND_DEFAULTS[kind].icon);
      picker.setColor(KIND_DEFAULTS[kind].color);
      if (!labelTyped) label.value = KIND_DEFAULTS[kind].label;
    }
    markKinds();
    showNodeField();
    buildParams();
    validate();
  }

  function chooseAgent(id: string): void {
    const a = agentById(id);
    if (!a) return;
    agent = a.id;
    if (fields.command) fields.command.value = a.command;
    env.addHints(a.envHints);
    if (!editing) {
      icons.set(a.icon);
      picker.setColor(a.color);
      if (!labelTyped) label.value = a.label;
    }
    validate();
  }

  const actions = modalActions('Save');
  function validate(): void {
    const missing =
      label.value.trim() === '' ||
      (kind === 'ssh' && (fields.target?.value.trim() ?? '') === '') ||
      (kind === 'browser' && (fields.url?.value.trim() ?? '') === '');
    actions.ok.disabled = missing;
  }

  label.addEventListener('input', () => {
    labelTyped = label.value.trim() !== '';
    validate();
  });
  node.addEventListener('change', () => {
    for (const field of [fields.cwd, fields.path]) if (field) void field.revalidate();
  });

  dlg.form.append(
    kinds,
    modalField('Label', label),
    el('label', 'modal-label', 'Icon'),
    icons.element,
    picker.element,
    nodeField,
    params,
    actions.row,
  );
  markKinds();
  showNodeField();
  buildParams();
  validate();
  label.focus();
  label.select();

  function build(id: string): Launcher {
    const out: Launcher = {
      id,
      kind,
      label: label.value.trim(),
      icon: icons.get(),
      color: picker.getColor(),
      order: typeof initial?.order === 'number' ? initial.order : 0,
    };
    const nodeId = chosenNode();
    const put = (key: string, value: string | undefined) => {
      if (value !== undefined && value !== '') out[key] = value;
    };
    if (kind === 'term' || kind === 'ai-term') {
      put('command', fields.command?.value.trim());
      const vars = envFromRows(env.rows);
      if (Object.keys(vars).length > 0) out.env = vars;
      put('cwd', fields.cwd?.value.trim());
      if (kind === 'ai-term' && agent !== null) out.agent = agent;
      put('nodeId', nodeId);
    } else if (kind === 'ssh') {
      out.sshTarget = fields.target?.value.trim() ?? '';
      put('nodeId', nodeId);
    } else if (kind === 'files') {
      put('path', fields.path?.value.trim());
      put('nodeId', nodeId);
    } else {
      out.url = fields.url?.value.trim() ?? '';
    }
    return out;
  }

  return new Promise((resolve) => {
    let done = false;
    const finish = (answer: Launcher | null) => {
      if (done) return;
      done = true;
      dlg.destroy();
      resolve(answer);
    };
    dlg.onDismiss(() => finish(null));
    actions.cancel.addEventListener('click', () => finish(null));
    let submitting = false;
    dlg.form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (actions.ok.disabled || submitting || done) return;
      const existing = text(initial?.id);
      if (existing !== '') return finish(build(existing));
      submitting = true;
      const fresh = ignoreFailure(commands.newUuidV7(), 'without a fresh id there is no record to give back; the dialog stays', null);
      void fresh.then((id) => id !== null && finish(build(id))).finally(() => (submitting = false));
    });
  });
}
