// The child web views of the fake native side: what the page asked of each.
import type { Handler } from './config';
import type { FakeState } from './model';

interface View {
  url: string;
  bounds: { x: number; y: number; width: number; height: number };
  visible: boolean;
}

function views(s: FakeState): Map<string, View> {
  s.extra.webviews ??= new Map<string, View>();
  return s.extra.webviews as Map<string, View>;
}

function view(s: FakeState, label: string): View {
  const v = views(s).get(label);
  if (!v) throw `webview ${label} not found`;
  return v;
}

function parsed(url: string): string {
  try {
    const u = new URL(url);
    if (!['http:', 'https:', 'about:'].includes(u.protocol)) throw new Error('scheme not allowed');
    return u.href;
  } catch (err) {
    throw `invalid url ${url}: ${(err as Error).message}`;
  }
}

export const webviewCommands: Record<string, Handler> = {
  webview_create: (s, a) => {
    const url = parsed(a.url);
    const existing = views(s).get(a.label);
    if (existing) existing.url = url;
    else views(s).set(a.label, { url, bounds: { x: a.x, y: a.y, width: Math.max(1, a.width), height: Math.max(1, a.height) }, visible: true });
    return null;
  },
  webview_navigate: (s, a) => ((view(s, a.label).url = parsed(a.url)), null),
  webview_reload: (s, a) => (view(s, a.label), null),
  webview_stop: (s, a) => (view(s, a.label), null),
  webview_bounds: (s, a) => ((view(s, a.label).bounds = { x: a.x, y: a.y, width: Math.max(1, a.width), height: Math.max(1, a.height) }), null),
  webview_visible: (s, a) => ((view(s, a.label).visible = a.visible), null),
  webview_snapshot: (s, a) => {
    view(s, a.label);
    throw 'page snapshot is not supported on this platform';
  },
  webview_close: (s, a) => (views(s).delete(a.label), null),
};

export const webviewState = (s: FakeState, label: string) => views(s).get(label) ?? null;
