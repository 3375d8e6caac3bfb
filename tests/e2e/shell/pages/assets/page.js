// Speaks the bridge's wire form directly, so the tests see exactly what the
// native side sends and answers.
import { decode } from './util.js';
import { runBench } from './bench.js';

const events = [];
const channels = new Map();
const forms = {};  // how channel messages arrived: raw, base64 or json

window.__QUARN__ = {
  event(name, payload) {
    events.push([name, payload]);
  },
  channel(id, messages) {
    const ch = channels.get(id);
    if (!ch) return;
    for (const m of messages) {
      const form = m.u !== undefined ? 'raw' : m.b !== undefined ? 'base64' : 'json';
      forms[form] = (forms[form] || 0) + 1;
      ch(form === 'raw' ? m.u : form === 'base64' ? decode(m.b) : m.j);
    }
  },
};

async function send(name, init) {
  const r = await fetch('quarn://app/__cmd/' + encodeURIComponent(name), { method: 'POST', ...init });
  const type = r.headers.get('Content-Type') || '';
  if (!r.ok) return { ok: false, status: r.status, error: await r.text() };
  if (type.startsWith('application/octet-stream')) {
    return { ok: true, bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
  }
  const text = await r.text();
  return { ok: true, value: text.length ? JSON.parse(text) : null };
}

// A JSON command on the main view's message handler, as the application's
// page sends it: the answer is JSON text, a failure the error text.
async function post(name, args) {
  const handler = window.webkit?.messageHandlers?.quarn;
  if (!handler) return { ok: false, error: 'no message handler' };
  try {
    const text = await handler.postMessage(JSON.stringify({ cmd: name, args }));
    return { ok: true, value: JSON.parse(text) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : e, thrown: e instanceof Error ? 'Error' : typeof e };
  }
}

const fetchJson = (name, args = {}) =>
  send(name, { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });

let nextChannel = 1;
window.T = {
  events,
  forms,
  invoke: (name, args = {}) => post(name, args),
  // The same call as a POST on the scheme, which answers bytes as bytes.
  fetchInvoke: fetchJson,
  post,
  invokeRaw: (name, bytes, headers = {}) =>
    send(name, { headers: { ...headers, 'Content-Type': 'application/octet-stream' }, body: new Uint8Array(bytes) }),
  // A raw call as the application's page makes it, through the page
  // extension; the body is a view `skip` bytes into a larger buffer, so that
  // a view that does not start at its buffer's start is seen to be carried
  // as it is.
  rawCall(name, bytes, headers = {}, skip = 0) {
    const raw = window.__QUARN_RAW__;
    if (!raw) return Promise.resolve({ ok: false, error: 'no raw call' });
    const buffer = new Uint8Array(skip + bytes.length + 3).fill(0xee);
    buffer.set(bytes, skip);
    return new Promise((resolve) =>
      raw(JSON.stringify({ cmd: name, headers }), buffer.subarray(skip, skip + bytes.length), (ok, text) =>
        resolve(ok ? { ok, value: text.length ? JSON.parse(text) : null } : { ok, error: text })));
  },
  channel(handler) {
    const id = nextChannel++;
    channels.set(id, handler);
    return `__CHANNEL__:${id}`;
  },
  async listen(name) {
    return window.T.invoke('plugin:event|listen', { event: name });
  },
  eventsNamed: (name) => events.filter((e) => e[0] === name).map((e) => e[1]),
};

document.getElementById('status').textContent = 'ready';
window.T.ready = true;
const params = new URLSearchParams(location.search);
if (params.has('bench')) runBench(params);
