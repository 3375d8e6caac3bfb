// The window manager of one wing's canvas and what a feather holds of its
// window. Feathers see only `FeatherHandle`; the canvas owns the records.
import type { Rect } from '../commands';

export type { Rect };

export interface Size {
  width: number;
  height: number;
}

export interface NodeIndicator {
  // Absent: the feather runs on this machine.
  remote?: { name?: string; status?: string };
}

export type CloseGuard = () => boolean | Promise<boolean>;

export interface FeatherHandle {
  readonly id: number;
  readonly root: HTMLElement;
  readonly body: HTMLElement;
  readonly actions: HTMLElement;
  getRect(): Rect;
  setTitle(title: string): void;
  focus(): void;
  close(): void;
  onClose(fn: () => void): void;
  onFocus(fn: () => void): void;
  onLayoutChange(fn: () => void): () => void;
  isOccluded(): boolean;
  setCloseGuard(guard: CloseGuard | null): void;
  // Nothing hides the indicator; `{}` is a local feather.
  setNodeIndicator(where: NodeIndicator | null): void;
  restoreOrFocus(): void;
  isMinimized(): boolean;
  isMaximized(): boolean;
  getRestoreRect(): Rect | null;
  onMinimizeChange(fn: (minimized: boolean) => void): void;
  onMoveRequest(fn: (anchor: DOMRect) => void): void;
  rebindCanvas(canvas: FeatherCanvas): void;
}

export interface WindowRecord {
  root: HTMLElement;
  rect: Rect;
  focusCbs: Array<() => void>;
  minimized: boolean;
  maximized: boolean;
  restoreRect: Rect | null;
  unmaximize(): void;
  // The canvas-facing side of the window, used when it changes canvas.
  readonly handle: FeatherHandle;
}

export interface CreateFeatherOptions {
  title: string;
  rect?: Rect;
  width?: number;
  height?: number;
  minimized?: boolean;
  maximized?: boolean;
  restoreRect?: Rect;
}

export interface FeatherCanvas {
  readonly canvas: HTMLElement;
  createFeather(options: CreateFeatherOptions): FeatherHandle;
  placeFeather(size: Size): Rect;
  arrange(): void;
  release(handle: FeatherHandle): WindowRecord | null;
  adopt(record: WindowRecord): void;
  otherRects(root: HTMLElement): Rect[];
  bounds(): Size;
  quadrantSize(): Size;
  cascade(size: Size, index?: number): Rect;
  constrain(rect: Rect): Rect;
  placeRestored(rect: Rect): Rect;
  apply(root: HTMLElement, rect: Rect): void;
  bringToFrontEl(root: HTMLElement): void;
  isOccluded(record: WindowRecord): boolean;
  onLayoutChange(fn: () => void): () => void;
  emitLayoutChange(): void;
}

// What a feather that only fills its body needs of its window, so that a test
// page can host one without a canvas.
export type FeatherBody = Pick<FeatherHandle, 'body' | 'setTitle' | 'onClose' | 'isOccluded' | 'onLayoutChange'>;
