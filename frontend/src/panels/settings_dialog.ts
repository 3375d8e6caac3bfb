// The settings dialog: a navigation of panes beside the shown pane.
import { opener } from '@bridge';
import { icon } from '../kit/icons';
import { openModal, plainButton, primaryButton } from '../kit/modal';
import { el } from '../util/dom';
import { APP_VERSION } from '../version';
import type { UpdateInfo } from '../commands';
import { checkForUpdate, INSECURE_RELEASE_TEXT, isSecureReleaseUrl } from './update_check';

export interface SettingsPaneContext {
  content: HTMLDivElement;
  setStatus(text: string, kind?: 'error' | 'info'): void;
  setSubmit(action: () => void): void;
  signal: AbortSignal;
  rerender(): void;
  close(): void;
}

interface SettingsPane {
  id: string;
  group: string;
  icon: string;
  title: string;
  render(ctx: SettingsPaneContext): void;
}

export function settingsItem(label: string, value: string | HTMLElement): HTMLDivElement {
  const item = el('div', 'settings-item');
  const labelBox = el('div', 'settings-item-label');
  labelBox.append(el('div', undefined, label));
  item.append(labelBox, typeof value === 'string' ? el('span', 'settings-item-value', value) : value);
  return item;
}

function renderGeneralPane(ctx: SettingsPaneContext): void {
  ctx.content.append(
    el('p', 'settings-intro', 'Nothing to configure here yet — terminal and appearance preferences will land in this section.'),
  );
}

function latestText(info: UpdateInfo): string {
  return info.pubDate ? `v${info.latest} (${info.pubDate.slice(0, 10)})` : `v${info.latest}`;
}

function renderUpdatesPane(ctx: SettingsPaneContext): void {
  const latest = el('span', 'settings-item-value', '—');
  const buttons = el('div', 'settings-buttons');
  const check = plainButton('Check now');
  buttons.append(check);
  ctx.content.append(settingsItem('Current version', `v${APP_VERSION}`), settingsItem('Latest release', latest), buttons);
  check.addEventListener(
    'click',
    async () => {
      check.disabled = true;
      ctx.setStatus('Checking…', 'info');
      let info: UpdateInfo;
      try {
        info = await checkForUpdate();
      } catch {
        check.disabled = false;
        ctx.setStatus("Couldn't reach the release server — try again later.", 'error');
        return;
      }
      check.disabled = false;
      latest.textContent = latestText(info);
      if (!info.available) return ctx.setStatus("You're up to date.", 'info');
      if (!isSecureReleaseUrl(info.url)) {
        buttons.querySelector('.settings-download')?.remove();
        return ctx.setStatus(INSECURE_RELEASE_TEXT, 'error');
      }
      ctx.setStatus('Update available — downloads open in your browser.', 'info');
      if (buttons.querySelector('.settings-download')) return;
      const download = primaryButton('Download');
      download.type = 'button';
      download.classList.add('settings-download');
      download.addEventListener('click', () => void opener.openUrl(info.url).catch(() => {}), { signal: ctx.signal });
      buttons.append(download);
    },
    { signal: ctx.signal },
  );
}

export const SETTINGS_PANES: SettingsPane[] = [
  { id: 'general', group: 'Settings', icon: 'settings', title: 'General', render: renderGeneralPane },
  { id: 'updates', group: 'Settings', icon: 'download', title: 'Updates', render: renderUpdatesPane },
];

export function openSettings(paneId?: string): void {
  const dlg = openModal('', 'settings-dialog');
  const close = el('button', 'settings-close', undefined, { type: 'button', title: 'Close', 'aria-label': 'Close' });
  close.append(icon('x', 16));
  const body = el('div', 'settings-body');
  const nav = el('nav', 'settings-nav');
  const pane = el('div', 'settings-pane');
  const title = el('h2', 'settings-pane-title');
  const content = el('div', 'settings-pane-content');
  const status = el('div', 'settings-status');
  status.hidden = true;
  pane.append(title, content, status);
  body.append(nav, pane);
  dlg.form.append(close, body);

  const finish = () => dlg.destroy();
  dlg.onDismiss(finish);
  close.addEventListener('click', finish, { signal: dlg.signal });
  let submit: (() => void) | null = null;
  dlg.form.addEventListener(
    'submit',
    (e) => {
      e.preventDefault();
      submit?.();
    },
    { signal: dlg.signal },
  );

  const navButtons = new Map<string, HTMLButtonElement>();
  let group: string | null = null;
  for (const p of SETTINGS_PANES) {
    if (p.group !== group) nav.append(el('div', 'settings-nav-group', p.group));
    group = p.group;
    const b = el('button', 'settings-nav-item', undefined, { type: 'button' });
    b.append(icon(p.icon, 15), p.title);
    b.addEventListener('click', () => show(p.id), { signal: dlg.signal });
    navButtons.set(p.id, b);
    nav.append(b);
  }

  let current = SETTINGS_PANES[0].id;
  const setStatus = (text: string, kind: 'error' | 'info' = 'error') => {
    status.textContent = text;
    status.hidden = text === '';
    status.classList.toggle('settings-status-error', kind === 'error');
  };
  function show(id: string): void {
    const p = SETTINGS_PANES.find((x) => x.id === id) ?? SETTINGS_PANES[0];
    current = p.id;
    for (const [key, b] of navButtons) b.classList.toggle('active', key === p.id);
    title.textContent = p.title;
    submit = null;
    setStatus('');
    content.replaceChildren();
    p.render({
      content,
      setStatus,
      setSubmit: (action) => (submit = action),
      signal: dlg.signal,
      rerender: () => show(current),
      close: finish,
    });
  }
  show(paneId ?? current);
}
