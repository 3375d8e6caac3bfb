// The page's one pointer drag of a file row onto a folder row of any browser.
import { el } from '../../util/dom';
import { isSelfParentOrInside, normalizeNodeId } from '../paths';

export interface DropDetail {
  srcPath: string;
  srcNodeId: string;
  isDir: boolean;
  destDir: string;
}

const THRESHOLD_PX = 4;
const GHOST_OFFSET_PX = 12;

let current: (() => void) | null = null;

export function startFileDrag(row: HTMLElement, e: PointerEvent, c: { srcPath: string; srcNodeId: string; label: string }): void {
  current?.();
  const x0 = e.clientX;
  const y0 = e.clientY;
  let active = false;
  let ghost: HTMLElement | null = null;
  let over: HTMLElement | null = null;
  const controller = new AbortController();

  const targetAt = (x: number, y: number): HTMLElement | null =>
    (document.elementFromPoint(x, y)?.closest('[data-fb-drop]') as HTMLElement | null) ?? null;

  const end = (ev: PointerEvent | null) => {
    controller.abort();
    current = null;
    over?.classList.remove('is-drag-over');
    ghost?.remove();
    row.classList.remove('is-dragging');
    if (!active) return;
    // The click that ends an active drag selects nothing.
    row.dataset.dragEnded = '1';
    setTimeout(() => delete row.dataset.dragEnded, 0);
    if (!ev) return;
    const target = targetAt(ev.clientX, ev.clientY);
    const destDir = target?.dataset.fbDir;
    const browser = target?.closest('.fb') as HTMLElement | null;
    if (!destDir || !browser) return;
    if (normalizeNodeId(browser.dataset.fbNode) === normalizeNodeId(c.srcNodeId) && isSelfParentOrInside(c.srcPath, destDir)) return;
    const detail: DropDetail = { srcPath: c.srcPath, srcNodeId: c.srcNodeId, isDir: false, destDir };
    browser.dispatchEvent(new CustomEvent('fb-drop', { detail }));
  };
  current = () => end(null);

  document.addEventListener(
    'pointermove',
    (ev) => {
      if (!active) {
        if (Math.abs(ev.clientX - x0) < THRESHOLD_PX && Math.abs(ev.clientY - y0) < THRESHOLD_PX) return;
        active = true;
        ghost = el('div', 'fb-drag-ghost', c.label, { 'data-action': 'Copy' });
        document.body.append(ghost);
        row.classList.add('is-dragging');
      }
      ev.preventDefault();
      ghost!.style.left = `${ev.clientX + GHOST_OFFSET_PX}px`;
      ghost!.style.top = `${ev.clientY + GHOST_OFFSET_PX}px`;
      const target = targetAt(ev.clientX, ev.clientY);
      if (target !== over) {
        over?.classList.remove('is-drag-over');
        target?.classList.add('is-drag-over');
        over = target;
      }
    },
    { signal: controller.signal },
  );
  document.addEventListener('pointerup', (ev) => end(ev), { signal: controller.signal });
  document.addEventListener('pointercancel', () => end(null), { signal: controller.signal });
}
