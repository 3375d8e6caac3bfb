// A web page in a feather window: the chrome lives in the page, the page itself
// in a native child view that an animation-frame loop keeps over the viewport,
// hidden (with a frozen backdrop) while anything of the page covers it.
import { listen } from '@bridge';
import { icon } from '../kit/icons';
import { Lifetime, type Undo } from '../kit/lifetime';
import { openOverlays } from '../kit/overlay';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';
import { webviewCommands, type ViewBounds } from '../commands';
import type { FeatherBody } from '../state/canvas_types';
import { HOME_PAGE, hostLabel, normalizeAddress } from './address';

export const LOAD_TIMEOUT_MS = 20000;
export const IDLE_FRAME_LIMIT = 8;
const TOLERANCE = 0.5;
// The loop records what it sent, not what took effect: a command that fails
// (before the view exists, or after it went) is not repeated.
const NATIVE_VIEW_LOST = 'failures of webview_bounds, webview_visible and webview_close are ignored';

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

// A pane's web process ended on its own (over the pane's memory bound, or a
// crash): its view is hidden until a load, and the text says why.
interface ProcessEnded {
  label: string;
  text: string;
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
  private readonly life = new Lifetime();
  private endLoadTimer: Undo | null = null;
  private frame: Undo | null = null;
  private lastBounds: Bounds | null = null;
  private lastVisible: boolean | null = null;
  private idle = 0;
  private frozen = false;
  private capturing = false;
  private readonly root = el('div', 'wv');
  private readonly reloadButton = el('button', 'pane-tool wv-reload', undefined, { type: 'button' });
  private readonly address = el('input', 'wv-address', undefined, { type: 'text', spellcheck: 'false' });
  private readonly progress = el('div', 'wv-progress');
  private readonly viewport = el('div', 'wv-viewport');
  private readonly snapshot = el('img', 'wv-snapshot', undefined, { alt: '' });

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
    void this.life.later(listen<PageLoad>('webview://page-load', (e) => this.onPageLoad(e.payload)));
    void this.life.later(
      listen<ProcessEnded>('webview://process-ended', (e) => {
        if (e.payload?.label === this.label) this.fail(e.payload.text);
      }),
    );
    this.startLoop();
  }

  private get disposed(): boolean {
    return this.life.disposed;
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

  // A load asked for after a failure gives the view its place again; one
  // that fails shows its own failure.
  private clearFailure(): void {
    if (!this.viewport.classList.contains('wv-viewport--error')) return;
    this.viewport.classList.remove('wv-viewport--error');
    this.viewport.replaceChildren(this.snapshot);
    this.wake();
  }

  async navigate(text: string): Promise<void> {
    if (this.disposed) return;
    this.url = normalizeAddress(text);
    this.address.value = this.url;
    this.clearFailure();
    this.setLoading(true);
    await webviewCommands.navigate(this.label, this.url).catch((err) => this.fail(err));
  }

  async reload(): Promise<void> {
    if (this.disposed) return;
    this.clearFailure();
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
    this.endLoadTimer?.();
    this.endLoadTimer = on ? this.life.timer(() => this.setLoading(false), LOAD_TIMEOUT_MS) : null;
  }

  private startLoop(): void {
    const { life } = this;
    const wake = () => this.wake();
    const resize = new ResizeObserver(wake);
    resize.observe(this.viewport);
    life.add(() => resize.disconnect());
    const intersection = new IntersectionObserver(wake);
    intersection.observe(this.viewport);
    life.add(() => intersection.disconnect());
    const capture = { capture: true };
    life.listen(window, 'resize', wake);
    life.listen(document, 'scroll', wake, capture);
    life.listen(document, 'visibilitychange', wake);
    life.listen(document, 'pointermove', wake, capture);
    life.listen(document, 'transitionstart', wake, capture);
    life.add(this.handle.onLayoutChange(wake));
    life.effect(() => {
      void openOverlays.value;
      wake();
    });
    wake();
  }

  private wake(): void {
    if (this.disposed) return;
    this.idle = 0;
    if (this.frame === null) this.frame = this.life.frame(() => this.tick());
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
      void ignoreFailure(webviewCommands.bounds(this.label, bounds), NATIVE_VIEW_LOST);
    } else {
      this.idle++;
    }
    this.sendVisible(true);
    if (this.frozen) this.thaw();
    if (this.idle > IDLE_FRAME_LIMIT) return;
    this.frame = this.life.frame(() => this.tick());
  }

  private sendVisible(v: boolean): void {
    if (this.lastVisible === v) return;
    this.lastVisible = v;
    void ignoreFailure(webviewCommands.visible(this.label, v), NATIVE_VIEW_LOST);
  }

  private async freeze(): Promise<void> {
    if (this.frozen || this.capturing) return;
    this.capturing = true;
    const data = await ignoreFailure(webviewCommands.snapshot(this.label), 'a failed snapshot freezes without a picture', null);
    const picture = data ? `data:image/png;base64,${data}` : null;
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
    this.life.dispose();
    void ignoreFailure(webviewCommands.close(this.label), NATIVE_VIEW_LOST);
  }
}
