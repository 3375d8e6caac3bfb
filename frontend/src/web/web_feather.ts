// A web page in a feather window: the chrome lives in the page, the page itself
// in a native child view that an animation-frame loop keeps over the viewport,
// hidden (with a frozen backdrop) while anything of the page covers it.
import { listen, type UnlistenFn } from '@bridge';
import { effect } from '@preact/signals-core';
import { icon } from '../kit/icons';
import { openOverlays } from '../kit/overlay';
import { el } from '../util/dom';
import { webviewCommands, type ViewBounds } from '../commands';
import type { FeatherBody } from '../state/canvas_types';
import { HOME_PAGE, hostLabel, normalizeAddress } from './address';

export const LOAD_TIMEOUT_MS = 20000;
export const IDLE_FRAME_LIMIT = 8;
const TOLERANCE = 0.5;

export interface WebFeatherOptions {
  label: string;
  startUrl?: string;
  onLabel?: (host: string) => void;
}

type Bounds = ViewBounds;

interface PageLoad {
  label: string;
  url: string;
  loading: boolean;
}

const same = (a: Bounds, b: Bounds) =>
  Math.abs(a.x - b.x) < TOLERANCE &&
  Math.abs(a.y - b.y) < TOLERANCE &&
  Math.abs(a.width - b.width) < TOLERANCE &&
  Math.abs(a.height - b.height) < TOLERANCE;

export class WebFeatherView {
  readonly label: string;
  private url: string;
  private loading = false;
  private loadTimer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private lastBounds: Bounds | null = null;
  private lastVisible: boolean | null = null;
  private idle = 0;
  private frozen = false;
  private capturing = false;
  private disposed = false;
  private readonly root = el('div', 'wv');
  private readonly reloadButton = el('button', 'pane-tool wv-reload', undefined, { type: 'button' });
  private readonly address = el('input', 'wv-address', undefined, { type: 'text', spellcheck: 'false' });
  private readonly progress = el('div', 'wv-progress');
  private readonly viewport = el('div', 'wv-viewport');
  private readonly snapshot = el('img', 'wv-snapshot', undefined, { alt: '' });
  private readonly cleanups: Array<() => void> = [];

  constructor(
    private readonly handle: FeatherBody,
    private readonly options: WebFeatherOptions,
  ) {
    this.label = options.label;
    this.url = options.startUrl !== undefined ? normalizeAddress(options.startUrl) : HOME_PAGE;
    this.address.value = this.url;
    this.snapshot.hidden = true;
    this.viewport.append(this.snapshot);
    const chrome = el('div', 'wv-chrome');
    chrome.append(this.reloadButton, this.address);
    this.root.append(chrome, this.progress, this.viewport);

    this.reloadButton.addEventListener('click', () => void (this.loading ? this.stop() : this.reload()));
    this.address.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      void this.navigate(this.address.value);
    });
    this.root.addEventListener('keydown', (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'l') {
        e.preventDefault();
        this.address.focus();
        this.address.select();
      }
    });

    handle.body.append(this.root);
    handle.onClose(() => this.dispose());
    this.setLoading(true);
    this.announceTitle();
    void this.create();
    void listen<PageLoad>('webview://page-load', (e) => this.onPageLoad(e.payload)).then((unlisten: UnlistenFn) => {
      if (this.disposed) unlisten();
      else this.cleanups.push(unlisten);
    });
    this.startLoop();
  }

  getState(): { url: string } {
    return { url: this.url };
  }

  private announceTitle(): void {
    const host = hostLabel(this.url);
    this.handle.setTitle(`Web — ${host}`);
    this.options.onLabel?.(host);
  }

  private rect(): Bounds {
    const r = this.viewport.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }

  // The child view is drawn over the whole window, above the page, so it is
  // given only the part of its viewport inside the canvas that clips the
  // feathers: it never covers the bars or the rail around the canvas, nor
  // takes their clicks. None when nothing of it is inside.
  private visibleRect(): Bounds | null {
    const r = this.rect();
    const area = this.viewport.closest('#canvas')?.getBoundingClientRect() ?? new DOMRect(0, 0, window.innerWidth, window.innerHeight);
    const x = Math.max(r.x, area.left);
    const y = Math.max(r.y, area.top);
    const width = Math.min(r.x + r.width, area.right) - x;
    const height = Math.min(r.y + r.height, area.bottom) - y;
    return width < 1 || height < 1 ? null : { x, y, width, height };
  }

  private async create(): Promise<void> {
    const bounds = this.visibleRect() ?? this.rect();
    try {
      await webviewCommands.create(this.label, this.url, bounds);
      if (this.disposed) return;
      // What the loop sent before the view existed reached nothing; the next
      // tick sends the place and visibility again.
      this.lastBounds = null;
      this.lastVisible = null;
      this.wake();
    } catch (err) {
      this.fail(err);
    }
  }

  private fail(err: unknown): void {
    if (this.disposed) return;
    this.setLoading(false);
    this.viewport.classList.add('wv-viewport--error');
    this.viewport.replaceChildren(document.createTextNode(`Could not open the web view: ${String(err)}`));
  }

  async navigate(text: string): Promise<void> {
    if (this.disposed) return;
    this.url = normalizeAddress(text);
    this.address.value = this.url;
    this.setLoading(true);
    await webviewCommands.navigate(this.label, this.url).catch((err) => this.fail(err));
  }

  async reload(): Promise<void> {
    if (this.disposed) return;
    this.setLoading(true);
    await webviewCommands.reload(this.label).catch((err) => this.fail(err));
  }

  async stop(): Promise<void> {
    if (this.disposed) return;
    this.setLoading(false);
    await webviewCommands.stop(this.label).catch((err) => this.fail(err));
  }

  private onPageLoad(p: PageLoad): void {
    if (this.disposed || p.label !== this.label) return;
    this.url = p.url;
    this.address.value = p.url;
    this.setLoading(p.loading);
    if (!p.loading) this.announceTitle();
  }

  private setLoading(on: boolean): void {
    this.loading = on;
    this.progress.classList.toggle('is-loading', on);
    this.reloadButton.title = on ? 'Stop' : 'Reload';
    this.reloadButton.setAttribute('aria-label', this.reloadButton.title);
    this.reloadButton.replaceChildren(icon(on ? 'circleStop' : 'rotateCw', 14));
    if (this.loadTimer !== null) clearTimeout(this.loadTimer);
    this.loadTimer = on ? setTimeout(() => this.setLoading(false), LOAD_TIMEOUT_MS) : null;
  }

  private startLoop(): void {
    const wake = () => this.wake();
    const resize = new ResizeObserver(wake);
    resize.observe(this.viewport);
    const intersection = new IntersectionObserver(wake);
    intersection.observe(this.viewport);
    const controller = new AbortController();
    const opts = { capture: true, signal: controller.signal };
    window.addEventListener('resize', wake, { signal: controller.signal });
    document.addEventListener('scroll', wake, opts);
    document.addEventListener('visibilitychange', wake, { signal: controller.signal });
    document.addEventListener('pointermove', wake, opts);
    document.addEventListener('transitionstart', wake, opts);
    const offLayout = this.handle.onLayoutChange(wake);
    const offOverlays = effect(() => {
      void openOverlays.value;
      wake();
    });
    this.cleanups.push(
      () => resize.disconnect(),
      () => intersection.disconnect(),
      () => controller.abort(),
      offLayout,
      offOverlays,
    );
    wake();
  }

  private wake(): void {
    if (this.disposed) return;
    this.idle = 0;
    if (this.frame === null) this.frame = requestAnimationFrame(() => this.tick());
  }

  private isVisible(): boolean {
    return this.viewport.isConnected && this.viewport.offsetParent !== null && document.visibilityState === 'visible';
  }

  private covered(): boolean {
    return this.handle.isOccluded() || openOverlays.value > 0;
  }

  private tick(): void {
    this.frame = null;
    if (this.disposed) return;
    if (!this.isVisible()) return this.sendVisible(false);
    if (this.covered()) {
      if (!this.frozen) void this.freeze();
      return;
    }
    const bounds = this.visibleRect();
    if (bounds === null) return this.sendVisible(false);
    if (this.lastBounds === null || !same(bounds, this.lastBounds) || this.frozen) {
      this.lastBounds = bounds;
      this.idle = 0;
      webviewCommands.bounds(this.label, bounds).catch(() => {});
    } else {
      this.idle++;
    }
    this.sendVisible(true);
    if (this.frozen) this.thaw();
    if (this.idle > IDLE_FRAME_LIMIT) return;
    this.frame = requestAnimationFrame(() => this.tick());
  }

  private sendVisible(v: boolean): void {
    if (this.lastVisible === v) return;
    this.lastVisible = v;
    webviewCommands.visible(this.label, v).catch(() => {});
  }

  private async freeze(): Promise<void> {
    if (this.frozen || this.capturing) return;
    this.capturing = true;
    let picture: string | null = null;
    try {
      const data = await webviewCommands.snapshot(this.label);
      if (data) picture = `data:image/png;base64,${data}`;
    } catch {
      picture = null;
    }
    this.capturing = false;
    if (this.disposed || !this.isVisible() || !this.covered()) return;
    this.frozen = true;
    if (picture) {
      this.snapshot.src = picture;
      this.snapshot.hidden = false;
    }
    this.viewport.classList.add('is-frozen');
    this.sendVisible(false);
  }

  private thaw(): void {
    this.frozen = false;
    this.viewport.classList.remove('is-frozen');
    this.snapshot.hidden = true;
    this.snapshot.removeAttribute('src');
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    if (this.loadTimer !== null) clearTimeout(this.loadTimer);
    for (const c of this.cleanups.splice(0)) c();
    webviewCommands.close(this.label).catch(() => {});
  }
}
