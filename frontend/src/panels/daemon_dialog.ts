// The local node's dialog: state, version, process, uptime, attached
// processes and the restart button.
import type { SessionInfo } from '../commands';
import { icon } from '../kit/icons';
import { openModal, plainButton, primaryButton } from '../kit/modal';
import { el } from '../util/dom';
import { formatCount } from '../util/format';
import { platform } from '../util/platform';
import { daemonCommands, type DaemonStatus } from '../commands';
import { localNodeLabel } from './node_texts';

export function formatUptime(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const pad = (v: number) => String(v).padStart(2, '0');
  if (h > 0) return `${h}h ${pad(m)}m ${pad(s % 60)}s`;
  if (m > 0) return `${m}m ${pad(s % 60)}s`;
  return `${s}s`;
}

interface Snapshot {
  status: DaemonStatus;
  sessions: SessionInfo[];
  version: string | null;
}

async function loadDaemonSnapshot(): Promise<Snapshot> {
  const [status, sessions, version] = await Promise.all([
    daemonCommands.status().catch(() => ({ running: false, sessionCount: 0, pid: null, startedAt: null })),
    daemonCommands.sessions().catch(() => [] as SessionInfo[]),
    daemonCommands.versionInfo().then((v) => v.daemonVersion, () => null),
  ]);
  return { status, sessions, version };
}

function metaRow(list: HTMLDListElement, label: string): { row: HTMLDivElement; value: HTMLElement } {
  const row = el('div', 'daemon-meta-row');
  const value = el('dd');
  row.append(el('dt', undefined, label), value);
  list.append(row);
  return { row, value };
}

export function openDaemonDialog(onRestart: () => Promise<void>): Promise<void> {
  return new Promise((resolve) => {
    const dlg = openModal('', 'daemon-dialog');
    const headIcon = el('span', 'daemon-head-icon');
    const state = el('div', 'daemon-head-state');
    const sub = el('div', 'daemon-head-sub');
    const version = el('span', 'daemon-head-version');
    const headText = el('div', 'daemon-head-text');
    headText.append(state, sub);
    const head = el('div', 'daemon-head');
    head.append(headIcon, headText, version);
    const meta = el('dl', 'daemon-meta');
    const name = metaRow(meta, 'Name');
    const pid = metaRow(meta, 'Process ID');
    const uptime = metaRow(meta, 'Uptime');
    const attached = metaRow(meta, 'Attached');
    name.value.textContent = localNodeLabel;
    const procLabel = el('div', 'daemon-proc-label', 'Attached processes');
    const procList = el('div', 'daemon-proc-list');
    const restart = primaryButton(`Restart ${localNodeLabel}`);
    restart.type = 'button';
    restart.classList.add('daemon-restart');
    restart.prepend(icon('rotateCw', 14));
    const close = plainButton('Close');
    close.type = 'button';
    const actions = el('div', 'modal-actions');
    actions.append(restart, close);
    dlg.form.append(head, meta, procLabel, procList, actions);
    dlg.form.addEventListener('submit', (e) => e.preventDefault());

    let closed = false;
    let startedAt: number | null = null;
    const tickUptime = () => (uptime.value.textContent = startedAt === null ? '—' : formatUptime(Date.now() - startedAt));
    const timer = setInterval(tickUptime, 1_000);
    const finish = () => {
      if (closed) return;
      closed = true;
      clearInterval(timer);
      dlg.destroy();
      resolve();
    };
    dlg.onDismiss(finish);
    close.addEventListener('click', finish);

    const render = (snap: Snapshot) => {
      if (closed) return;
      const running = snap.status.running;
      dlg.form.classList.toggle('is-connected', running);
      dlg.form.classList.toggle('is-disconnected', !running);
      headIcon.replaceChildren(icon(running ? 'wifi' : 'wifiOff', 22));
      state.textContent = running ? 'Connected' : 'Disconnected';
      sub.textContent = `local ${platform === 'windows' ? 'node' : 'daemon'}${running ? '' : ' — not reachable'}`;
      version.textContent = snap.version ? `v${snap.version}` : '';
      pid.row.hidden = snap.status.pid === null;
      pid.value.textContent = snap.status.pid === null ? '' : String(snap.status.pid);
      startedAt = snap.status.startedAt;
      tickUptime();
      const alive = snap.sessions.filter((s) => s.alive);
      attached.value.textContent = formatCount(alive.length, 'feather');
      procLabel.hidden = alive.length === 0 && running;
      if (alive.length === 0) {
        procList.replaceChildren(
          el('div', 'daemon-proc-empty', running ? 'No feathers attached.' : 'No engine is running. Start one to spawn feathers.'),
        );
        return;
      }
      procList.replaceChildren(
        ...alive.map((s) => {
          const row = el('div', 'daemon-proc');
          const cwd = el('span', 'daemon-proc-cwd', s.cwd ?? '', { title: s.cwd ?? '' });
          row.append(
            el('span', 'daemon-proc-dot'),
            el('span', 'daemon-proc-name', s.kind.trim() === '' ? 'shell' : s.kind),
            el('span', 'daemon-proc-pid', s.shellPid === null ? '' : `pid ${s.shellPid}`),
            cwd,
          );
          return row;
        }),
      );
    };
    restart.addEventListener('click', async () => {
      restart.disabled = true;
      try {
        await onRestart();
      } finally {
        if (!closed) {
          restart.disabled = false;
          render(await loadDaemonSnapshot());
        }
      }
    });
    void loadDaemonSnapshot().then(render);
  });
}
