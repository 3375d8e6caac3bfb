// Reordering a vertical list with the pointer: a drag starts after 4 px of
// vertical movement, marks its drop place on the row under the pointer, and
// swallows the click that follows its release.
const START_PX = 4;

export interface PointerReorder {
  // Wire a row: `id` is what the new order lists.
  press(event: PointerEvent, row: HTMLElement, id: string): void;
  // True once for the click that follows a drag; clears itself.
  swallowClick(): boolean;
}

export interface ReorderOptions {
  list(): HTMLElement | null;
  rowSelector: string;
  idOf(row: HTMLElement): string;
  ids(): string[];
  onStart?(): void;
  onReorder(ids: string[]): void;
}

export function pointerReorder(o: ReorderOptions): PointerReorder {
  let suppress = false;

  function press(event: PointerEvent, row: HTMLElement, id: string): void {
    if (event.button !== 0) return;
    o.onStart?.();
    suppress = false;
    const startY = event.clientY;
    let active = false;
    let target: { id: string; before: boolean } | null = null;
    const rows = () => [...(o.list()?.querySelectorAll<HTMLElement>(o.rowSelector) ?? [])];
    const clearMarks = () => {
      for (const r of rows()) r.classList.remove('drag-over-top', 'drag-over-bottom');
    };
    const move = (e: PointerEvent) => {
      if (!active) {
        if (Math.abs(e.clientY - startY) < START_PX) return;
        active = true;
        row.classList.add('is-dragging');
      }
      e.preventDefault();
      const all = rows();
      if (all.length === 0) return;
      const y = e.clientY;
      let over: HTMLElement;
      let before: boolean;
      const hit = all.find((r) => {
        const b = r.getBoundingClientRect();
        return b.top <= y && y <= b.bottom;
      });
      if (hit) {
        const b = hit.getBoundingClientRect();
        over = hit;
        before = y < b.top + b.height / 2;
      } else if (y < all[0].getBoundingClientRect().top) {
        over = all[0];
        before = true;
      } else {
        over = all[all.length - 1];
        before = false;
      }
      clearMarks();
      const overId = o.idOf(over);
      if (overId !== id) {
        over.classList.add(before ? 'drag-over-top' : 'drag-over-bottom');
        target = { id: overId, before };
      } else {
        target = null;
      }
    };
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      row.classList.remove('is-dragging');
      clearMarks();
      if (!active) return;
      suppress = true;
      if (!target || target.id === id) return;
      const ids = o.ids().filter((x) => x !== id);
      const at = ids.indexOf(target.id);
      if (at < 0) return;
      ids.splice(target.before ? at : at + 1, 0, id);
      o.onReorder(ids);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  }

  return {
    press,
    swallowClick: () => {
      const was = suppress;
      suppress = false;
      return was;
    },
  };
}
