// Runs the bridge benchmark inside the page when the address asks for it
// (?bench=<MiB>&chunk=<bytes>&runs=<n>&calls=<n>) and reports through the
// test_report command, so no driver sits between the page and the shell.
const CALL_BATCH = 20;

async function channelRun(bytes, chunk) {
  let next = 0, bad = 0, finish;
  const done = new Promise((resolve) => (finish = resolve));
  const ch = T.channel((m) => {
    if (!(m instanceof Uint8Array)) { finish(m); return; }
    // First and last byte of each message: order and completeness without a
    // per-byte loop inside the measurement.
    if (m[0] !== next % 251 || m[m.length - 1] !== (next + m.length - 1) % 251) bad++;
    next += m.length;
  });
  const t0 = performance.now();
  await T.invoke('test_stream', { onData: ch, bytes, chunk });
  const last = await done;
  return { ms: performance.now() - t0, next, bad, sendMs: last.sendMs };
}

// Raw request bodies of `chunk` bytes from the page to the shell, one after
// another, as a copy's writer sends them: the way the application's page
// sends them, through the page extension where it runs, else as a POST on
// the scheme. `upForms` counts which.
const upForms = {};
async function upload(body) {
  const raw = window.__QUARN_RAW__;
  upForms[raw ? 'extension' : 'scheme'] = (upForms[raw ? 'extension' : 'scheme'] || 0) + 1;
  let took;
  if (raw) {
    took = await new Promise((resolve, reject) =>
      raw(JSON.stringify({ cmd: 'test_sink', headers: {} }), body, (ok, text) =>
        ok ? resolve(JSON.parse(text)) : reject(new Error(`test_sink: ${text}`))));
  } else {
    const r = await fetch('quarn://app/__cmd/test_sink', {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream' },
      body,
    });
    if (!r.ok) throw new Error(`test_sink: ${await r.text()}`);
    took = await r.json();
  }
  if (took !== body.length) throw new Error(`test_sink took ${took} of ${body.length} bytes`);
  return took;
}

async function upRun(bytes, chunk) {
  const body = new Uint8Array(chunk);
  for (let i = 0; i < chunk; i++) body[i] = i % 251;
  let sent = 0;
  const t0 = performance.now();
  while (sent < bytes) sent += await upload(body.subarray(0, Math.min(chunk, bytes - sent)));
  return { ms: performance.now() - t0, sent };
}

// Both ways at once: the shell streams the bytes down the channel and the
// page sends each message back up as it comes, one upload at a time, as a
// copy through the page moves every byte down and then up.
async function bothRun(bytes, chunk) {
  const queue = [];
  let next = 0, bad = 0, up = 0, streamEnd = null, pumping = null, failure = null;
  const pump = async () => {
    while (queue.length > 0) up += await upload(queue.shift());
    pumping = null;
  };
  const ch = T.channel((m) => {
    if (!(m instanceof Uint8Array)) { streamEnd = m; return; }
    if (m[0] !== next % 251 || m[m.length - 1] !== (next + m.length - 1) % 251) bad++;
    next += m.length;
    queue.push(m);
    if (!pumping) pumping = pump().catch((e) => { failure = e; });
  });
  const t0 = performance.now();
  await T.invoke('test_stream', { onData: ch, bytes, chunk });
  while ((streamEnd === null || pumping || queue.length > 0) && failure === null) {
    await (pumping ?? new Promise((resolve) => setTimeout(resolve, 1)));
  }
  if (failure) throw failure;
  return { ms: performance.now() - t0, next, up, bad };
}

// The page's clock is coarse, so calls are timed in batches.
async function roundTrips(calls) {
  const perCall = [];
  for (let i = 0; i < 50; i++) await T.invoke('test_echo', { i });
  for (let b = 0; b < calls / CALL_BATCH; b++) {
    const t0 = performance.now();
    for (let i = 0; i < CALL_BATCH; i++) await T.invoke('test_echo', { i, text: 'round trip' });
    perCall.push((performance.now() - t0) / CALL_BATCH);
  }
  return perCall;
}

export async function runBench(params) {
  const mib = Number(params.get('bench'));
  const chunk = Number(params.get('chunk') || 65536);
  const runs = Number(params.get('runs') || 5);
  const calls = Number(params.get('calls') || 2000);
  const result = { channel: [], up: [], both: [], perCallMs: [] };
  // A hidden page's timers and rendering are throttled; a user sees the window.
  await T.invoke('plugin:window|show');
  try {
    for (let r = 0; r < runs; r++) {
      result.channel.push(await channelRun(mib * 1024 * 1024, chunk));
      result.up.push(await upRun(mib * 1024 * 1024, chunk));
      result.both.push(await bothRun(mib * 1024 * 1024, chunk));
    }
    result.perCallMs = await roundTrips(calls);
  } catch (e) {
    result.error = String(e);
  }
  result.forms = { ...T.forms };
  result.upForms = { ...upForms };
  await T.invoke('test_report', { result });
}
