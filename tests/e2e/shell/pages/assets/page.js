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

let nextChannel = 1;
window.T = {
  events,
  forms,
  invoke: (name, args = {}) =>
    send(name, { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) }),
  invokeRaw: (name, bytes, headers = {}) =>
    send(name, { headers: { ...headers, 'Content-Type': 'application/octet-stream' }, body: new Uint8Array(bytes) }),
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
