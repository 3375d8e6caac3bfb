// The worker nodes dialog: pair from a key, this device's id, and the list of
// nodes with their state, engine, machine and current link.
import { effect } from '@preact/signals-core';
import { daemonCommands, nodeCommands, type NodeConfig } from '../commands';
import { icon } from '../kit/icons';
import { openModal, plainButton } from '../kit/modal';
import { el } from '../util/dom';
import { linkLine, shortDeviceId, systemLine, type SystemInfo } from './node_labels';
import { nodeStates } from '../state/node_states';

const REFRESH_MS = 4_000;

const STATUS_LABELS: Record<string, string> = {
  online: 'online',
  connecting: 'connecting…',
  reconnecting: 'reconnecting…',
  relayOnly: 'relay-only',
  versionMismatch: 'engine update available',
  offline: 'offline',
  versionSkewed: 'proto incompatible',
  unauthorized: 'unauthorized',
};

type Refresher = (forced: boolean) => void;

interface DialogContext {
  deviceId(): string;
  required(): string | null;
  addRefresher(fn: Refresher): void;
  addDisposer(fn: () => void): void;
  showError(text: string): void;
  clearError(): void;
  reload(): Promise<void>;
}

function errorBox(): HTMLDivElement {
  const box = el('div', 'node-error');
  box.hidden = true;
  return box;
}

function showIn(box: HTMLElement, text: string | null): void {
  box.textContent = text ?? '';
  box.hidden = text === null;
}

function nodeRow(node: NodeConfig, ctx: DialogContext): HTMLDivElement {
  const row = el('div', 'node-row');
  const rowIcon = icon('server', 16);
  rowIcon.classList.add('node-row-icon');
  const text = el('div', 'node-row-text');
  const nameLine = el('div', 'node-row-line node-row-name');
  const nameText = el('span', 'node-row-name-text', node.name, { title: 'Double-click to rename' });
  const status = el('span', 'node-row-status');
  const statusLabel = el('span');
  status.append(el('span', 'node-row-status-dot'), statusLabel);
  nameLine.append(nameText, status);
  const meta = el('div', 'node-row-line node-row-meta');
  meta.title = node.endpointId ? `endpoint ${node.endpointId}` : node.relayUrl ?? '';
  meta.append(el('span', 'node-row-relay-text', node.relayUrl ?? ''));
  if (node.insecureRelay) meta.append(el('span', 'node-insecure-badge', 'insecure', { title: 'Connects over a plaintext http:// relay (dev)' }));
  const version = el('span', 'node-row-version');
  meta.append(version);
  const sysLine = el('div', 'node-row-line node-row-meta node-row-system-line');
  const sys = el('span', 'node-row-system');
  sysLine.append(sys);
  const netLine = el('div', 'node-row-line node-row-meta node-row-net-line');
  const net = el('span', 'node-row-net');
  netLine.append(net);
  text.append(nameLine, meta, sysLine, netLine);
  const rename = el('button', 'node-row-btn', undefined, { type: 'button', title: 'Rename node' });
  rename.append(icon('pencil', 14));
  const remove = el('button', 'node-row-btn node-row-remove', undefined, { type: 'button', title: 'Remove node' });
  remove.append(icon('x', 14));
  row.append(rowIcon, text, rename, remove);

  const notConnected = () => {
    net.textContent = 'not connected';
    net.title = 'No live overlay link to this node.';
    netLine.classList.add('is-muted');
  };
  let lastStatus: string | null = null;
  let seq = 0;
  const refresh: Refresher = (forced) => {
    const st = nodeStates.value[node.id]?.status;
    if (st !== 'online' && st !== 'relayOnly') {
      lastStatus = null;
      return notConnected();
    }
    if (!forced && st === lastStatus) return;
    lastStatus = st;
    const mine = ++seq;
    daemonCommands.peers(node.id).then(
      (peers) => {
        if (mine !== seq) return;
        const me = ctx.deviceId().trim().toLowerCase();
        const peer = me === '' ? undefined : peers.find((p) => p.id.toLowerCase() === me);
        if (!peer) {
          lastStatus = null;
          return notConnected();
        }
        const line = linkLine(peer);
        net.textContent = line.text;
        net.title = line.tooltip;
        netLine.classList.remove('is-muted');
      },
      () => {
        if (mine !== seq) return;
        lastStatus = null;
        notConnected();
      },
    );
  };
  ctx.addRefresher(refresh);
  ctx.addDisposer(
    effect(() => {
      const state = nodeStates.value[node.id];
      status.className = `node-row-status ${state ? `is-${state.status}` : 'is-idle'}`;
      if (state) {
        const label = STATUS_LABELS[state.status] ?? state.status;
        statusLabel.textContent = label;
        status.title = state.lastSeen ? `${label} · last seen ${new Date(state.lastSeen).toLocaleTimeString()}` : label;
      } else {
        statusLabel.textContent = 'idle';
        status.title = 'Idle — paired but not dialed this session; a feather on this node connects it.';
      }
      const v = state?.daemonVersion;
      version.hidden = !v;
      version.classList.toggle('is-mismatch', !!v && state?.status === 'versionMismatch');
      if (!v) version.textContent = version.title = '';
      else if (state?.status === 'versionMismatch') {
        const req = ctx.required();
        version.textContent = req ? `engine v${v} → redeploy v${req}` : `engine v${v} · redeploy`;
        version.title = req
          ? `This node runs quarnd v${v}; this app requires engine v${req}. Redeploy quarnd on the node to launch new feathers here (running ones keep going).`
          : `This node runs quarnd v${v}; redeploy it to match this app's engine.`;
      } else {
        version.textContent = `engine v${v}`;
        version.title = `quarnd v${v}`;
      }
      const system = state?.system as SystemInfo | null | undefined;
      const line = system ? systemLine(system) : { text: '', tooltip: '' };
      sys.textContent = line.text;
      sys.title = line.tooltip;
      sysLine.hidden = line.text === '';
      refresh(false);
    }),
  );

  let renaming = false;
  const startRename = () => {
    if (renaming) return;
    renaming = true;
    const input = el('input', 'modal-input node-rename-input', undefined, { type: 'text', spellcheck: 'false' });
    input.value = node.name;
    nameText.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const back = () => {
      input.replaceWith(nameText);
      renaming = false;
    };
    const commit = async () => {
      if (done) return;
      done = true;
      const name = input.value.trim();
      if (name === '' || name === node.name) return back();
      ctx.clearError();
      try {
        await nodeCommands.update(node.id, name, node.endpointId ?? '', node.relayUrl ?? '', node.insecureRelay ?? false);
      } catch (err) {
        ctx.showError(String(err));
        return back();
      }
      await ctx.reload();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        void commit();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        done = true;
        back();
      }
    });
    input.addEventListener('blur', () => void commit());
  };
  nameText.addEventListener('dblclick', startRename);
  rename.addEventListener('click', startRename);
  remove.addEventListener('click', async () => {
    ctx.clearError();
    try {
      await nodeCommands.remove(node.id);
    } catch (err) {
      return ctx.showError(String(err));
    }
    await ctx.reload();
  });
  return row;
}

export function openNodesDialog(): Promise<void> {
  return new Promise((resolve) => {
    const dlg = openModal('Worker nodes', 'node-dialog');
    const pairHead = el('div', 'node-section-head', 'Pair a worker');
    const pair = el('div', 'node-pair');
    const deviceRow = el('div', 'node-device-row');
    const deviceId = el('code', 'node-device-id', '…');
    const copy = el('button', 'node-copy', undefined, { type: 'button', title: 'Copy device id' });
    copy.append(icon('copy', 14));
    copy.disabled = true;
    deviceRow.append(
      el('span', 'node-device-label', 'Device id', { title: "Authorize this device on the worker (add it to the worker's allowlist)" }),
      deviceId,
      copy,
    );
    const pairRow = el('div', 'node-pair-row');
    const nameInput = el('input', 'modal-input node-pair-name', undefined, { type: 'text', placeholder: 'optional', spellcheck: 'false', autocapitalize: 'off' });
    const keyInput = el('input', 'modal-input node-pair-input', undefined, { type: 'text', placeholder: 'paste from `quarnd pair`', spellcheck: 'false', autocapitalize: 'off' });
    const pairBtn = el('button', 'modal-btn modal-btn-primary node-pair-btn', 'Pair', { type: 'submit' });
    pairBtn.disabled = true;
    pairRow.append(el('span', 'node-pair-label', 'Name'), nameInput, el('span', 'node-pair-label', 'Pairing key'), keyInput, pairBtn);
    const pairError = errorBox();
    pair.append(deviceRow, pairRow, pairError);
    const listHead = el('div', 'node-section-head');
    const count = el('span', 'node-section-count');
    listHead.append(el('span', undefined, 'Worker nodes'), count);
    const list = el('div', 'node-list');
    const listError = errorBox();
    const actions = el('div', 'modal-actions');
    const close = plainButton('Close');
    actions.append(close);
    dlg.form.append(pairHead, pair, listHead, list, listError, actions);

    let device = '';
    let required: string | null = null;
    let nodes: NodeConfig[] = [];
    let refreshers: Refresher[] = [];
    let disposers: Array<() => void> = [];
    const endRows = () => {
      disposers.forEach((d) => d());
      disposers = [];
      refreshers = [];
    };
    const ctx: DialogContext = {
      deviceId: () => device,
      required: () => required,
      addRefresher: (fn) => refreshers.push(fn),
      addDisposer: (fn) => disposers.push(fn),
      showError: (t) => showIn(listError, t),
      clearError: () => showIn(listError, null),
      reload: () => reload(),
    };
    const render = () => {
      endRows();
      count.textContent = nodes.length > 0 ? `(${nodes.length})` : '';
      if (nodes.length === 0) list.replaceChildren(el('div', 'node-empty', 'No remote nodes — feathers run on the local node.'));
      else list.replaceChildren(...nodes.map((n) => nodeRow(n, ctx)));
    };
    const reload = async () => {
      nodes = await nodeCommands.list().catch(() => []);
      if (!closed) render();
    };

    let closed = false;
    const timer = setInterval(() => {
      if (!document.hidden) refreshers.forEach((r) => r(true));
    }, REFRESH_MS);
    const finish = () => {
      if (closed) return;
      closed = true;
      clearInterval(timer);
      endRows();
      dlg.destroy();
      resolve();
    };
    dlg.onDismiss(finish);
    close.addEventListener('click', finish);

    keyInput.addEventListener('input', () => {
      const v = keyInput.value.replace(/\s+/g, '');
      if (v !== keyInput.value) keyInput.value = v;
      pairBtn.disabled = v === '';
    });
    dlg.form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const token = keyInput.value.replace(/\s+/g, '');
      if (token === '') return;
      pairBtn.disabled = true;
      showIn(pairError, null);
      pairBtn.textContent = 'Pairing…';
      try {
        await nodeCommands.pair(nameInput.value.trim(), token);
      } catch (err) {
        showIn(pairError, String(err));
        pairBtn.textContent = 'Pair';
        pairBtn.disabled = keyInput.value === '';
        return;
      }
      keyInput.value = nameInput.value = '';
      pairBtn.textContent = 'Pair';
      pairBtn.disabled = true;
      await reload();
    });
    copy.addEventListener('click', async () => {
      if (device === '') return;
      try {
        await navigator.clipboard.writeText(device);
      } catch {
        return;
      }
      copy.replaceChildren(icon('check', 14));
      copy.classList.add('is-copied');
      setTimeout(() => {
        copy.replaceChildren(icon('copy', 14));
        copy.classList.remove('is-copied');
      }, 1_200);
    });

    void reload();
    void daemonCommands.versionInfo().then(
      (v) => {
        required = v.requiredDaemonVersion;
        if (!closed) render();
      },
      () => {},
    );
    daemonCommands.deviceId().then(
      (id) => {
        device = id;
        deviceId.textContent = shortDeviceId(id);
        deviceId.title = id;
        copy.disabled = false;
        refreshers.forEach((r) => r(true));
      },
      (err) => (deviceId.textContent = `unavailable (${String(err)})`),
    );
  });
}
