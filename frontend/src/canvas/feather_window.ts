// One feather window: its record on the canvas it is on, its handle, and the
// pointer work of its title bar, buttons and handles.
import { icon } from '../kit/icons';
import type { LayerCanvas } from './feather_canvas';
import * as geo from './geometry';
import type { CloseGuard, CreateFeatherOptions, FeatherCanvas, FeatherHandle, NodeIndicator, Rect, WindowRecord } from '../state/canvas_types';
import { buildWindow, setControl } from './window_dom';

const stop = (e: Event) => e.stopPropagation();

export function createWindow(first: LayerCanvas, id: number, options: CreateFeatherOptions): FeatherHandle {
  let owner = first;
  const parts = buildWindow(options.title);
  const { root } = parts;
  owner.canvas.append(root);

  let rect: Rect = { x: 0, y: 0, width: 0, height: 0 };
  const closeFns: Array<() => void> = [];
  const handleListeners: Array<() => void> = [];
  const minimizeFns: Array<(minimized: boolean) => void> = [];
  const moveFns: Array<(anchor: DOMRect) => void> = [];
  let guard: CloseGuard | null = null;
  let closed = false;
  let arrangeTimer: ReturnType<typeof setTimeout> | null = null;

  const relay = () => {
    for (const fn of [...handleListeners]) fn();
  };
  let unrelay: () => void = () => {};

  const store = (r: Rect) => {
    rect = { ...r };
    owner.apply(root, rect);
  };
  const animate = (r: Rect) => {
    root.classList.add('is-arranging');
    store(r);
    if (arrangeTimer !== null) clearTimeout(arrangeTimer);
    arrangeTimer = setTimeout(() => {
      arrangeTimer = null;
      root.classList.remove('is-arranging');
    }, geo.ARRANGE_MS);
  };
  const maximizedRect = (): Rect => {
    const b = owner.bounds();
    return owner.constrain({ x: 4, y: 4, width: b.width - 8, height: b.height - 8 });
  };

  const record: WindowRecord = {
    root,
    get rect() {
      return { ...rect };
    },
    set rect(r: Rect) {
      store(r);
    },
    focusCbs: [],
    minimized: false,
    maximized: false,
    restoreRect: null,
    unmaximize,
    get handle() {
      return handle;
    },
  };

  function maximize(): void {
    if (record.maximized || record.minimized) return;
    record.restoreRect = { ...rect };
    record.maximized = true;
    root.classList.add('is-maximized');
    animate(maximizedRect());
    setControl(parts.max, 'Restore', 'copy');
    owner.bringToFrontEl(root);
    owner.emitLayoutChange();
  }

  function unmaximize(): void {
    if (!record.maximized) return;
    record.maximized = false;
    root.classList.remove('is-maximized');
    const target = record.restoreRect ?? rect;
    record.restoreRect = null;
    animate(owner.constrain(target));
    setControl(parts.max, 'Maximize', 'square');
    owner.emitLayoutChange();
  }

  function minimize(): void {
    if (record.minimized) return;
    record.minimized = true;
    root.classList.add('is-minimized');
    owner.clearActive(root);
    for (const fn of [...minimizeFns]) fn(true);
    owner.emitLayoutChange();
  }

  function unminimize(): void {
    if (!record.minimized) return;
    record.minimized = false;
    root.classList.remove('is-minimized');
    store(owner.constrain(rect));
    for (const fn of [...minimizeFns]) fn(false);
    owner.bringToFrontEl(root);
    owner.emitLayoutChange();
  }

  function close(): void {
    if (closed) return;
    closed = true;
    for (const fn of [...closeFns]) fn();
    unrelay();
    handleListeners.length = 0;
    owner.forget(record);
    root.remove();
  }

  function requestClose(): void {
    if (closed) return;
    if (!guard) return close();
    const answer = guard();
    if (answer === true) close();
    else if (answer !== false) void Promise.resolve(answer).then((ok) => ok && close(), () => {});
  }

  function setNodeIndicator(where: NodeIndicator | null): void {
    const { nodeIcon, nodeName } = parts;
    nodeIcon.replaceChildren();
    nodeIcon.className = 'term-node-icon';
    nodeName.textContent = '';
    nodeName.hidden = true;
    nodeName.removeAttribute('title');
    if (!where) {
      nodeIcon.hidden = true;
      nodeIcon.removeAttribute('title');
      return;
    }
    nodeIcon.hidden = false;
    if (!where.remote) {
      nodeIcon.classList.add('is-local');
      nodeIcon.append(icon('laptop', 13));
      nodeIcon.title = 'Runs on this device (local)';
      return;
    }
    const { name, status } = where.remote;
    nodeIcon.classList.add('is-remote');
    if (status) nodeIcon.classList.add(`is-${status}`);
    nodeIcon.append(icon('waypoints', 13));
    const tip = `Runs on ${name || 'a remote worker'}${status ? ` — ${status}` : ''}`;
    nodeIcon.title = tip;
    if (name) {
      nodeName.textContent = name;
      nodeName.title = tip;
      nodeName.hidden = false;
    }
  }

  const handle: FeatherHandle = {
    id,
    root,
    body: parts.body,
    actions: parts.actions,
    getRect: () => ({ ...rect }),
    setTitle: (title) => void (parts.title.textContent = title),
    focus: () => owner.bringToFrontEl(root),
    close,
    onClose: (fn) => void closeFns.push(fn),
    onFocus: (fn) => void record.focusCbs.push(fn),
    onLayoutChange: (fn) => {
      handleListeners.push(fn);
      return () => {
        const at = handleListeners.indexOf(fn);
        if (at >= 0) handleListeners.splice(at, 1);
      };
    },
    isOccluded: () => owner.isOccluded(record),
    setCloseGuard: (g) => void (guard = g),
    setNodeIndicator,
    restoreOrFocus: () => (record.minimized ? unminimize() : owner.bringToFrontEl(root)),
    isMinimized: () => record.minimized,
    isMaximized: () => record.maximized,
    getRestoreRect: () => (record.maximized && record.restoreRect ? { ...record.restoreRect } : null),
    onMinimizeChange: (fn) => void minimizeFns.push(fn),
    onMoveRequest: (fn) => void moveFns.push(fn),
    rebindCanvas: (next: FeatherCanvas) => {
      unrelay();
      owner = next as LayerCanvas;
      if (!closed) unrelay = owner.onLayoutChange(relay);
    },
  };

  // Placing: size, rectangle, raise before the record joins the canvas.
  const size = {
    width: geo.snapToGrid(options.width ?? owner.quadrantSize().width),
    height: geo.snapToGrid(options.height ?? owner.quadrantSize().height),
  };
  store(options.rect ? owner.placeRestored(options.rect) : owner.placeFeather(size));
  owner.bringToFrontEl(root);
  owner.register(record);
  unrelay = owner.onLayoutChange(relay);
  wire();
  if (options.maximized) {
    record.maximized = true;
    record.restoreRect = options.restoreRect ? { ...options.restoreRect } : { ...rect };
    root.classList.add('is-maximized');
    const b = owner.bounds();
    if (b.width > 0 && b.height > 0) store(maximizedRect());
    setControl(parts.max, 'Restore', 'copy');
  }
  if (options.minimized) {
    record.minimized = true;
    root.classList.add('is-minimized');
  }
  owner.emitLayoutChange();
  return handle;

  function wire(): void {
    root.addEventListener('pointerdown', () => owner.bringToFrontEl(root));
    for (const b of [parts.actions, parts.min, parts.max, parts.move, parts.close]) {
      b.addEventListener('pointerdown', stop);
      b.addEventListener('dblclick', stop);
    }
    parts.min.addEventListener('click', minimize);
    parts.max.addEventListener('click', () => (record.maximized ? unmaximize() : maximize()));
    parts.move.addEventListener('click', () => {
      const anchor = parts.move.getBoundingClientRect();
      for (const fn of [...moveFns]) fn(anchor);
    });
    parts.close.addEventListener('click', requestClose);
    parts.titlebar.addEventListener('dblclick', () => (record.maximized ? unmaximize() : maximize()));
    parts.titlebar.addEventListener('pointerdown', startDrag);
    for (const h of parts.handles) {
      h.el.addEventListener('pointerdown', (e) => startResize(e, h.hx, h.vy));
      h.el.addEventListener('dblclick', (e) => {
        e.preventDefault();
        e.stopPropagation();
        edgeFill(h.hx, h.vy);
      });
    }
  }

  // Follows the pointer on `target` until release, then emits one change.
  function track(target: HTMLElement, e: PointerEvent, step: (dx: number, dy: number) => void): void {
    e.preventDefault();
    target.setPointerCapture?.(e.pointerId);
    const sx = e.clientX;
    const sy = e.clientY;
    const move = (m: PointerEvent) => step(m.clientX - sx, m.clientY - sy);
    const up = (u: PointerEvent) => {
      if (target.hasPointerCapture?.(u.pointerId)) target.releasePointerCapture(u.pointerId);
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', up);
      owner.emitLayoutChange();
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', up);
  }

  function startDrag(e: PointerEvent): void {
    if (e.button !== 0 || record.maximized) return;
    const start = { ...rect };
    track(parts.titlebar, e, (dx, dy) =>
      store(owner.constrain({ ...start, x: geo.snapToGrid(start.x + dx), y: geo.snapToGrid(start.y + dy) })),
    );
  }

  function startResize(e: PointerEvent, hx: number, vy: number): void {
    e.stopPropagation();
    if (e.button !== 0) return;
    const start = { ...rect };
    const right = start.x + start.width;
    const bottom = start.y + start.height;
    const target = e.currentTarget as HTMLElement;
    track(target, e, (dx, dy) => {
      const next = { ...start };
      const minW = geo.MIN_FEATHER_SIZE.width;
      const minH = geo.MIN_FEATHER_SIZE.height;
      if (hx === 1) next.width = Math.max(minW, geo.snapToGrid(start.width + dx));
      if (hx === -1) {
        next.width = Math.max(minW, geo.snapToGrid(start.width - dx));
        next.x = right - next.width;
      }
      if (vy === 1) next.height = Math.max(minH, geo.snapToGrid(start.height + dy));
      if (vy === -1) {
        next.height = Math.max(minH, geo.snapToGrid(start.height - dy));
        next.y = bottom - next.height;
      }
      store(owner.constrain(next));
    });
  }

  function edgeFill(hx: number, vy: number): void {
    const next = owner.constrain(geo.fillTowardEdge(rect, hx, vy, owner.otherRects(root), owner.bounds()));
    if (geo.sameRect(next, rect)) return;
    animate(next);
    owner.emitLayoutChange();
  }
}
