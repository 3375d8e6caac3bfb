// Pure rectangle arithmetic of the canvas: every function takes the canvas size
// it works against, so it can be checked without a page.
import type { Rect, Size } from '../state/canvas_types';

export const GRID = 4;
export const CANVAS_PADDING = 4;
export const MIN_FEATHER_SIZE: Size = { width: 256, height: 160 };
export const FALLBACK_FEATHER_SIZE: Size = { width: 560, height: 368 };
export const SCAN_STEP = 4;
export const CASCADE_STEP = 32;
export const CASCADE_POSITIONS = 6;
export const ARRANGE_MS = 220;
export const MAX_Z = 900;

// Halves round towards positive infinity: 2 gives 4, -2 gives 0.
export function snapToGrid(v: number): number {
  return Math.floor(v / GRID + 0.5) * GRID;
}

export function clampRange(v: number, lo: number, hi: number): number {
  if (hi < lo) return lo;
  return Math.min(hi, Math.max(lo, v));
}

export function constrainRect(r: Rect, bounds: Size): Rect {
  const p = CANVAS_PADDING;
  const width = clampRange(r.width, MIN_FEATHER_SIZE.width, Math.max(MIN_FEATHER_SIZE.width, bounds.width - 2 * p));
  const height = clampRange(r.height, MIN_FEATHER_SIZE.height, Math.max(MIN_FEATHER_SIZE.height, bounds.height - 2 * p));
  const x = clampRange(r.x, p, Math.max(p, bounds.width - width - p));
  const y = clampRange(r.y, p, Math.max(p, bounds.height - height - p));
  return { x, y, width, height };
}

export function gridCellSize(bounds: Size, cols: number, rows: number, gap: number): Size {
  const axis = (length: number, count: number) =>
    Math.max(GRID, Math.floor((length - (count + 1) * gap) / count / GRID) * GRID);
  return { width: axis(bounds.width, cols), height: axis(bounds.height, rows) };
}

export function quadrantSize(bounds: Size): Size {
  const cell = gridCellSize(bounds, 2, 2, CANVAS_PADDING);
  return {
    width: cell.width >= MIN_FEATHER_SIZE.width ? cell.width : FALLBACK_FEATHER_SIZE.width,
    height: cell.height >= MIN_FEATHER_SIZE.height ? cell.height : FALLBACK_FEATHER_SIZE.height,
  };
}

export function rectsOverlap(a: Rect, b: Rect, gap = 0): boolean {
  return (
    a.x < b.x + b.width + gap &&
    a.x + a.width + gap > b.x &&
    a.y < b.y + b.height + gap &&
    a.y + a.height + gap > b.y
  );
}

export function findFreeSlot(
  size: Size,
  placed: readonly Rect[],
  bounds: Size,
  step = SCAN_STEP,
  gap = CANVAS_PADDING,
  pad = CANVAS_PADDING,
): Rect | null {
  if (size.width > bounds.width - 2 * pad || size.height > bounds.height - 2 * pad) return null;
  for (let y = pad; y <= bounds.height - size.height - pad; y += step) {
    for (let x = pad; x <= bounds.width - size.width - pad; x += step) {
      const candidate = { x, y, width: size.width, height: size.height };
      if (!placed.some((p) => rectsOverlap(candidate, p, gap))) return candidate;
    }
  }
  return null;
}

export function cascadeRect(size: Size, n: number, bounds: Size): Rect {
  const offset = CASCADE_STEP * (n % CASCADE_POSITIONS);
  const at = snapToGrid(CANVAS_PADDING + offset);
  return constrainRect({ x: at, y: at, width: size.width, height: size.height }, bounds);
}

export function placeRestored(r: Rect, bounds: Size): Rect {
  if (bounds.width === 0 || bounds.height === 0) return { ...r };
  const p = CANVAS_PADDING;
  return {
    x: clampRange(r.x, p, Math.max(p, bounds.width - r.width - p)),
    y: clampRange(r.y, p, Math.max(p, bounds.height - r.height - p)),
    width: r.width,
    height: r.height,
  };
}

// Grows r towards the canvas edge in the handle's direction, stopping a gap
// short of any window in the way; sideways first, then over the wider span.
export function fillTowardEdge(r: Rect, hx: number, vy: number, others: readonly Rect[], bounds: Size): Rect {
  const gap = CANVAS_PADDING;
  const pad = CANVAS_PADDING;
  let { x, y, width, height } = r;
  const spansY = (o: Rect) => o.y < y + height && o.y + o.height > y;
  if (hx === 1) {
    let limit = bounds.width - pad;
    for (const o of others) if (spansY(o) && o.x >= x + width) limit = Math.min(limit, o.x - gap);
    width = Math.max(width, limit - x);
  } else if (hx === -1) {
    let limit = pad;
    for (const o of others) if (spansY(o) && o.x + o.width <= x) limit = Math.max(limit, o.x + o.width + gap);
    const nx = Math.min(x, limit);
    width += x - nx;
    x = nx;
  }
  const spansX = (o: Rect) => o.x < x + width && o.x + o.width > x;
  if (vy === 1) {
    let limit = bounds.height - pad;
    for (const o of others) if (spansX(o) && o.y >= y + height) limit = Math.min(limit, o.y - gap);
    height = Math.max(height, limit - y);
  } else if (vy === -1) {
    let limit = pad;
    for (const o of others) if (spansX(o) && o.y + o.height <= y) limit = Math.max(limit, o.y + o.height + gap);
    const ny = Math.min(y, limit);
    height += y - ny;
    y = ny;
  }
  return { x, y, width, height };
}

export function sameRect(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}
