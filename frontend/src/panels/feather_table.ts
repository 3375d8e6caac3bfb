// The "Feathers" dialog: every running feather with its process, load and
// runtime, and a Kill button per row.
import { icon } from '../kit/icons';
import { acquireOverlay } from '../kit/overlay';
import { el, setText } from '../util/dom';
import { formatDuration, formatSize } from '../util/format';
import type { FeatherRow } from './feather_rows';

const COLUMNS = ['Project', 'Wing', 'Feather', 'PID', 'CPU / Mem', 'Runtime', ''];
const REFRESH_MS = 1_000;
const DASH = '—';

function load(row: FeatherRow): string {
  if (row.cpu === null && row.memoryBytes === null) return DASH;
  return `${Math.round(row.cpu ?? 0)}% · ${formatSize(row.memoryBytes ?? 0)}`;
}

export class FeatherTable {
  private overlay: HTMLDivElement | null = null;
  private body: HTMLTableSectionElement | null = null;
  private closeOpen: () => void = () => {};
  private shape = '';

  constructor(
    private readonly getRows: () => FeatherRow[],
    private readonly onKill: (row: FeatherRow) => Promise<void>,
  ) {}

  isOpen(): boolean {
    return this.overlay !== null;
  }

  open(): void {
    if (this.overlay) return;
    const overlay = el('div', 'modal-overlay');
    const modal = el('div', 'modal table-modal');
    const scroll = el('div', 'table-scroll');
    const table = el('table', 'feather-table');
    const head = el('thead');
    const headRow = el('tr');
    for (const c of COLUMNS) headRow.append(el('th', undefined, c));
    head.append(headRow);
    const body = el('tbody');
    table.append(head, body);
    scroll.append(table);
    const actions = el('div', 'modal-actions');
    const close = el('button', 'modal-btn', 'Close', { type: 'button' });
    actions.append(close);
    modal.append(el('h2', 'modal-title', 'Feathers'), scroll, actions);
    overlay.append(modal);
    document.body.append(overlay);
    this.overlay = overlay;
    this.body = body;

    const release = acquireOverlay();
    const timer = setInterval(() => this.render(false), REFRESH_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') this.close();
    };
    document.addEventListener('keydown', onKey);
    overlay.addEventListener('pointerdown', (e) => {
      if (e.target === overlay) this.close();
    });
    close.addEventListener('click', () => this.close());
    this.closeOpen = () => {
      clearInterval(timer);
      document.removeEventListener('keydown', onKey);
      overlay.remove();
      release();
    };
    this.render();
  }

  close(): void {
    if (!this.overlay) return;
    this.overlay = null;
    this.body = null;
    const done = this.closeOpen;
    this.closeOpen = () => {};
    done();
  }

  refresh(): void {
    if (this.overlay) this.render();
  }

  // The timer's tick: when the same feathers are listed in the same order,
  // only the texts that changed are set, so an unchanged table is not laid
  // out again; any other change (or an explicit refresh) builds it anew.
  private render(rebuild = true): void {
    const body = this.body;
    if (!body) return;
    const rows = this.getRows();
    const shape = JSON.stringify(rows.map((r) => [r.uuid, r.orphan]));
    if (!rebuild && shape === this.shape && body.children.length === rows.length && rows.length > 0) {
      rows.forEach((row, i) => this.cellTexts(row).forEach((text, c) => setText(body.children[i].children[c], text)));
      return;
    }
    this.shape = shape;
    if (rows.length === 0) {
      const tr = el('tr');
      tr.append(el('td', 'table-empty', 'No running feathers', { colspan: COLUMNS.length }));
      body.replaceChildren(tr);
      return;
    }
    body.replaceChildren(...rows.map((row) => this.rowElement(row)));
  }

  // The texts of a row's cells before its action cell, in column order.
  private cellTexts(row: FeatherRow): string[] {
    return [row.project, row.workspace, row.name, row.pid === null ? DASH : String(row.pid), load(row), formatDuration(row.runtimeMs)];
  }

  private rowElement(row: FeatherRow): HTMLTableRowElement {
    const tr = el('tr', row.orphan ? 'row-orphan' : undefined);
    tr.dataset.uuid = row.uuid;
    const kill = el('button', 'table-kill', undefined, {
      type: 'button',
      title: row.orphan ? 'Terminate this orphaned session' : 'Close this feather',
    });
    kill.append(icon('circleStop', 13), document.createTextNode('Kill'));
    kill.addEventListener('click', () => {
      kill.disabled = true;
      void this.onKill(row)
        .catch(() => {})
        .finally(() => this.refresh());
    });
    const action = el('td', 'cell-action');
    action.append(kill);
    const classes = [undefined, undefined, 'cell-name', 'cell-mono', 'cell-mono', 'cell-mono'];
    tr.append(...this.cellTexts(row).map((text, c) => el('td', classes[c], text)), action);
    return tr;
  }
}
