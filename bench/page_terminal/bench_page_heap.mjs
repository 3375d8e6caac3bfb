// What a flood costs the page's script heap, in headless Chromium: one
// terminal feather of the page's test build takes lines from the fake native
// side for --seconds, at most 1 MiB waiting unparsed as the output credit
// keeps it, and the engine's own profiler says what was allocated, where,
// and what is still held once a collection has run.
//
//   node bench/page_terminal/bench_page_heap.mjs [--seconds 15] [--runs 3]
//        [--text plain|escapes|both] [--sites 6]
//
// plain: `yes 'a line of text'`; escapes: the window tests' flood, the same
// text behind sixty bold-on-bold-off pairs. Columns: MiB parsed; the bytes
// the page allocated per byte parsed (sampled); the script heap's largest
// size seen during the flood without a forced collection; what the heap holds
// after a forced collection, before and after the flood (the emulator's
// scrollback fills on the way); then the allocation sites that made the most
// (function < caller < its caller, over all runs).
//
// Needs the page's test build (the quarn_frontend_test target) and Chromium;
// see bench/README.md.
import { parseArgs } from 'node:util';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, testDist } from '../../frontend/tests/browser/harness.mjs';

const { values: opt } = parseArgs({
  options: {
    seconds: { type: 'string', default: '15' },
    runs: { type: 'string', default: '3' },
    text: { type: 'string', default: 'both' },
    sites: { type: 'string', default: '6' },
  },
});
const texts = opt.text === 'both' ? ['plain', 'escapes'] : [opt.text];
if (texts.some((t) => t !== 'plain' && t !== 'escapes')) throw new Error(`--text ${opt.text}: plain, escapes or both`);
const UUID = '01900000-0000-7000-8000-0000000be7c5';
const MIB = 1 << 20;

// Runs inside the page: the flood, paced by what the emulator has parsed.
async function flood({ uuid, seconds, text }) {
  const w = termkit.windows[termkit.open({ uuid, kind: 'term', label: 'bench' }, { x: 10, y: 10, width: 1000, height: 640 })];
  const term = w.feather.term;
  while (w.feather.ptyId() === null) await new Promise((r) => setTimeout(r, 5));
  const waiting = () => term._core._writeBuffer._pendingData ?? 0;
  const line = (text === 'plain' ? '' : '\x1b[1m\x1b[0m'.repeat(60)) + 'a line of text\r\n';
  const chunk = new TextEncoder().encode(line.repeat(Math.floor(65536 / line.length)));
  const port = new MessageChannel();
  const nextTask = () => new Promise((r) => ((port.port1.onmessage = () => r()), port.port2.postMessage(0)));
  let sent = 0;
  let peak = 0;
  const t0 = performance.now();
  while (performance.now() - t0 < seconds * 1000) {
    while (waiting() < 1 << 20) {
      // A copy each time, as each native delivery is an array of its own.
      window.__fake.pty.output(uuid, chunk.slice());
      sent += chunk.length;
    }
    peak = Math.max(peak, performance.memory?.usedJSHeapSize ?? 0);
    await nextTask();
  }
  while (waiting() > 0) await new Promise((r) => setTimeout(r, 1));
  return { parsed: sent, seconds: (performance.now() - t0) / 1000, peak };
}

// The build's scripts are minified, and most of the emulator's functions
// are anonymous there: a site also shows the start of its function's text.
const sources = new Map();
function snippet(f) {
  const path = new URL(f.url, 'http://x').pathname;
  if (!f.url || !path.endsWith('.js')) return '';
  if (!sources.has(path)) sources.set(path, readFileSync(join(testDist, path), 'utf8').split('\n'));
  return (sources.get(path)[f.lineNumber] ?? '').slice(f.columnNumber, f.columnNumber + 70);
}

// The sampled bytes of each site (the function and two callers), summed.
function sites(profile, into) {
  let total = 0;
  const walk = (node, stack) => {
    const f = node.callFrame;
    const here = [...stack, `${f.functionName || '(anonymous)'} [${snippet(f)}]`];
    if (node.selfSize > 0) {
      total += node.selfSize;
      const key = here.slice(-3).reverse().join(' < ');
      into.set(key, (into.get(key) ?? 0) + node.selfSize);
    }
    for (const c of node.children) walk(c, here);
  };
  walk(profile.head, []);
  return total;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs, f) => (xs.length === 1 ? f(xs[0]) : `${f(median(xs))} (${f(Math.min(...xs))}–${f(Math.max(...xs))})`);
const browser = await startBrowser();
try {
  console.log(`the script heap of one terminal feather in headless Chromium under ${opt.seconds} s of flood, ${opt.runs} run(s) each`);
  for (const text of texts) {
    const rows = [];
    const where = new Map();
    for (let run = 0; run < Number(opt.runs); run++) {
      const page = await browser.open({ pty: { ringBytes: 1 << 16 } }, 'tests/pages/terminal.html', { realClock: true });
      await page.waitForSelector('body[data-ready="1"]', { state: 'attached', timeout: 120_000 });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('HeapProfiler.enable');
      const live = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        return (await cdp.send('Runtime.getHeapUsage')).usedSize;
      };
      const before = await live();
      await cdp.send('HeapProfiler.startSampling', {
        samplingInterval: 16384,
        includeObjectsCollectedByMajorGC: true,
        includeObjectsCollectedByMinorGC: true,
      });
      const r = await page.evaluate(flood, { uuid: UUID, seconds: Number(opt.seconds), text });
      const { profile } = await cdp.send('HeapProfiler.stopSampling');
      const allocated = sites(profile, where);
      const after = await live();
      if (page.errors.length > 0) throw new Error(`the page failed: ${page.errors.map(String).join('; ')}`);
      if (!(r.parsed > 0)) throw new Error(`the emulator parsed nothing in ${opt.seconds} s`);
      rows.push({ ...r, allocated, before, after });
      console.log(
        `  ${text.padEnd(8)} ${(r.parsed / MIB).toFixed(0).padStart(5)} MiB parsed in ${r.seconds.toFixed(1)} s, ` +
          `${(allocated / r.parsed).toFixed(1)} bytes allocated per byte, heap at most ${(r.peak / MIB).toFixed(0)} MiB, ` +
          `after a collection ${(before / MIB).toFixed(1)} -> ${(after / MIB).toFixed(1)} MiB`,
      );
      await page.close();
    }
    const f0 = (x) => x.toFixed(0);
    const f1 = (x) => x.toFixed(1);
    console.log(
      `${text}: median (min–max) ${range(rows.map((r) => r.parsed / MIB), f0)} MiB parsed, ` +
        `${range(rows.map((r) => r.allocated / r.parsed), f1)} bytes allocated per byte parsed, ` +
        `heap at most ${range(rows.map((r) => r.peak / MIB), f0)} MiB, ` +
        `held after a collection ${range(rows.map((r) => (r.after - r.before) / MIB), f1)} MiB more than before`,
    );
    const all = [...where.values()].reduce((a, b) => a + b, 0);
    for (const [site, bytes] of [...where].sort((a, b) => b[1] - a[1]).slice(0, Number(opt.sites))) {
      console.log(`  ${((100 * bytes) / all).toFixed(0).padStart(3)}%  ${site}`);
    }
  }
  console.log(`load average: ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
}
