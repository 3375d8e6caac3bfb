// The window manager of one wing's layer: places, stacks, moves, resizes,
// maximises, minimises and packs the feather windows, and tells its listeners
// about every change of the layout.
import * as geo from './geometry';
import type { CreateFeatherOptions, FeatherCanvas, FeatherHandle, Rect, Size, WindowRecord } from '../state/canvas_types';
import { createWindow } from './feather_window';

export class LayerCanvas implements FeatherCanvas {
  topZ = 0;
  spawnIndex = 0;
  nextId = 0;
  active: HTMLElement | null = null;
  readonly feathers: WindowRecord[] = [];
  private readonly layoutListeners: Array<() => void> = [];

  constructor(readonly canvas: HTMLElement) {}

  createFeather(options: CreateFeatherOptions): FeatherHandle {
    const id = this.nextId++;
    return createWindow(this, id, options);
  }

  // Called by a new window once its element is in the layer and placed.
  register(record: WindowRecord): void {
    this.feathers.push(record);
  }

  bounds(): Size {
    return { width: this.canvas.clientWidth, height: this.canvas.clientHeight };
  }

  quadrantSize(): Size {
    return geo.quadrantSize(this.bounds());
  }

  constrain(rect: Rect): Rect {
    return geo.constrainRect(rect, this.bounds());
  }

  placeRestored(rect: Rect): Rect {
    return geo.placeRestored(rect, this.bounds());
  }

  cascade(size: Size, index: number = this.spawnIndex): Rect {
    if (index === this.spawnIndex) this.spawnIndex += 1;
    return geo.cascadeRect(size, index, this.bounds());
  }

  placeFeather(size: Size): Rect {
    const placed = this.feathers.filter((r) => !r.minimized).map((r) => r.rect);
    return geo.findFreeSlot(size, placed, this.bounds()) ?? this.cascade(size);
  }

  otherRects(root: HTMLElement): Rect[] {
    return this.feathers.filter((r) => r.root !== root && !r.minimized).map((r) => r.rect);
  }

  apply(root: HTMLElement, rect: Rect): void {
    root.style.left = `${rect.x}px`;
    root.style.top = `${rect.y}px`;
    root.style.width = `${rect.width}px`;
    root.style.height = `${rect.height}px`;
  }

  recordOf(root: HTMLElement): WindowRecord | undefined {
    return this.feathers.find((r) => r.root === root);
  }

  bringToFrontEl(root: HTMLElement): void {
    const inFront = this.active === root && root.style.zIndex !== '';
    if (!inFront) {
      if (this.topZ >= geo.MAX_Z) this.compactZ();
      this.topZ += 1;
      root.style.zIndex = String(this.topZ);
      this.active?.classList.remove('is-active');
      root.classList.add('is-active');
      this.active = root;
    }
    for (const cb of [...(this.recordOf(root)?.focusCbs ?? [])]) cb();
    if (!inFront) this.emitLayoutChange();
  }

  private compactZ(): void {
    const stacked = this.feathers.filter((r) => r.root.style.zIndex !== '');
    const z = (r: WindowRecord) => Number(r.root.style.zIndex) || 0;
    // Array sort is stable: equal values keep the joining order.
    stacked.sort((a, b) => z(a) - z(b));
    stacked.forEach((r, i) => (r.root.style.zIndex = String(i + 1)));
    this.topZ = stacked.length;
  }

  clearActive(root: HTMLElement): void {
    if (this.active !== root) return;
    root.classList.remove('is-active');
    this.active = null;
  }

  arrange(): void {
    for (const r of this.feathers.filter((f) => f.maximized)) r.unmaximize();
    const visible = this.feathers.filter((r) => !r.minimized);
    const byHeight = [...visible].sort((a, b) => b.rect.height - a.rect.height);
    for (const r of byHeight) r.root.classList.add('is-arranging');
    const placed: Rect[] = [];
    let counter = 0;
    const bounds = this.bounds();
    for (const r of byHeight) {
      const size = { width: r.rect.width, height: r.rect.height };
      let rect = geo.findFreeSlot(size, placed, bounds);
      if (!rect) {
        rect = this.cascade(size, counter);
        counter += 1;
      }
      r.rect = rect;
      placed.push(rect);
    }
    setTimeout(() => {
      for (const r of byHeight) r.root.classList.remove('is-arranging');
    }, geo.ARRANGE_MS);
    this.emitLayoutChange();
  }

  release(handle: FeatherHandle): WindowRecord | null {
    const at = this.feathers.findIndex((r) => r.handle === handle);
    if (at < 0) return null;
    const [record] = this.feathers.splice(at, 1);
    if (this.active === record.root) this.active = null;
    this.emitLayoutChange();
    return record;
  }

  // Removes a closed window's record; the window removes its own element.
  forget(record: WindowRecord): void {
    const at = this.feathers.indexOf(record);
    if (at < 0) return;
    this.feathers.splice(at, 1);
    if (this.active === record.root) this.active = null;
    this.emitLayoutChange();
  }

  adopt(record: WindowRecord): void {
    this.feathers.push(record);
    const { width, height } = this.bounds();
    if (width > 0 && height > 0) record.rect = this.constrain(record.rect);
    if (!record.minimized) this.bringToFrontEl(record.root);
    this.emitLayoutChange();
  }

  isOccluded(record: WindowRecord): boolean {
    if (record.minimized) return false;
    const z = Number(record.root.style.zIndex) || 0;
    return this.feathers.some(
      (o) =>
        o !== record && !o.minimized && (Number(o.root.style.zIndex) || 0) > z && geo.rectsOverlap(o.rect, record.rect),
    );
  }

  onLayoutChange(fn: () => void): () => void {
    this.layoutListeners.push(fn);
    return () => {
      const at = this.layoutListeners.indexOf(fn);
      if (at >= 0) this.layoutListeners.splice(at, 1);
    };
  }

  emitLayoutChange(): void {
    for (const fn of [...this.layoutListeners]) fn();
  }
}

export function createFeatherCanvas(layer: HTMLElement): LayerCanvas {
  return new LayerCanvas(layer);
}
