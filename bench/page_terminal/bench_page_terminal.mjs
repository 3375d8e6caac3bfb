// Terminal output through one terminal feather of the page in headless
// Chromium: the fake native side feeds the feather's byte channel in chunks
// as the window shell does, and the page measures how fast the emulator
// takes the bytes in and how often it paints meanwhile.
//
//   node bench/page_terminal/bench_page_terminal.mjs [--mib 50] [--chunk-kib 64]
//        [--runs 3] [--mode flood|paced|both] [--text plain|coloured|both] [--rate-mbs 150]
//
// flood: the bytes arrive at --rate-mbs whatever the emulator keeps up with,
// as a fast program's output reaches the page; paced: deliveries keep about
// 4 MiB waiting unparsed and no more, which shows what the emulator itself
// takes in without the feather holding anything back.
//
// Needs the page's test build (the quarn_frontend_test target) and Chromium;
// see bench/README.md.
import { parseArgs } from 'node:util';
import { startBrowser } from '../../frontend/tests/browser/harness.mjs';

const { values: opt } = parseArgs({
  options: {
    mib: { type: 'string', default: '50' },
    'chunk-kib': { type: 'string', default: '64' },
    runs: { type: 'string', default: '3' },
    mode: { type: 'string', default: 'both' },
    text: { type: 'string', default: 'both' },
    // The rate of the flood: what the window shell's channel carries (bench/shell_bridge).
    'rate-mbs': { type: 'string', default: '150' },
  },
});
const both = (v, a, b) => (v === 'both' ? [a, b] : [v]);
const modes = both(opt.mode, 'flood', 'paced');
const texts = both(opt.text, 'plain', 'coloured');
const UUID = '01900000-0000-7000-8000-0000000be7c4';

// Runs inside the page: one feather, one stream, the figures.
async function measure({ uuid, mib, chunkKiB, mode, text, rate }) {
  const w = termkit.windows[termkit.open({ uuid, kind: 'term', label: 'bench' }, { x: 10, y: 10, width: 1000, height: 640 })];
  const feather = w.feather;
  const term = feather.term;
  while (feather.ptyId() === null) await new Promise((r) => setTimeout(r, 5));
  // Characters not parsed yet: in the emulator's queue, and those the
  // feather holds back for it.
  const waiting = () =>
    (term._core._writeBuffer._pendingData ?? 0) + (feather.held ?? []).reduce((n, t) => n + t.length, 0);
  const settled = async () => {
    while (waiting() > 0) await new Promise((r) => setTimeout(r, 1));
  };
  await settled();

  // A block of lines of 80: plain text, or a colour change every six characters.
  const lines = [];
  for (let i = 0; lines.join('').length < 1 << 20; i++) {
    const body = `${String(i).padStart(6, '0')} ${'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(3)}`.slice(0, 78);
    if (text === 'plain') lines.push(body + '\r\n');
    else lines.push(body.replace(/(.{6})/g, (m, _g, at) => `\x1b[3${(at / 6) % 8}m${m}`) + '\x1b[0m\r\n');
  }
  const block = new TextEncoder().encode(lines.join(''));
  const total = mib * (1 << 20);
  const chunk = chunkKiB * 1024;
  const baseOffset = feather.getState().lastOffset ?? 0;

  let frames = 0;
  let painting = true;
  const frameTimes = [];
  const tick = (t) => {
    frames++;
    frameTimes.push(t);
    if (painting) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let renders = 0;
  const renderSub = term.onRender(() => renders++);

  // Native deliveries arrive as tasks of their own; a message port gives
  // tasks without the timers' clamping.
  const port = new MessageChannel();
  const nextTask = () => new Promise((r) => ((port.port1.onmessage = () => r()), port.port2.postMessage(0)));

  let sent = 0;
  let thrown = 0;
  let firstError = null;
  let maxInFlight = 0;
  const WINDOW = 4 << 20;
  const t0 = performance.now();
  const deliver = () => {
    const start = sent % block.length;
    const n = Math.min(chunk, total - sent, block.length - start);
    try {
      window.__fake.pty.output(uuid, block.subarray(start, start + n));
    } catch (err) {
      thrown++;
      firstError ??= String(err);
    }
    sent += n;
    maxInFlight = Math.max(maxInFlight, waiting());
  };
  while (sent < total) {
    if (mode === 'paced') {
      while (waiting() > WINDOW) await new Promise((r) => setTimeout(r, 1));
      while (sent < total && waiting() <= WINDOW) deliver();
    } else {
      // The native side sends at its own rate, whatever the page keeps up with.
      const due = Math.min(total, ((performance.now() - t0) / 1000) * rate);
      while (sent < due) deliver();
    }
    await nextTask();
  }
  await settled();
  const t1 = performance.now();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  painting = false;
  renderSub.dispose();

  // The slowest second of painting while the bytes were taken in.
  let worstSecond = Infinity;
  const during = frameTimes.filter((t) => t >= t0 && t <= t1);
  for (let i = 0, j = 0; i < during.length && during[i] + 1000 <= t1; i++) {
    while (j < during.length && during[j] < during[i] + 1000) j++;
    worstSecond = Math.min(worstSecond, j - i);
  }
  const buf = term.buffer.active;
  let lastRow = '';
  for (let y = buf.length - 1; y >= 0 && lastRow === ''; y--) lastRow = buf.getLine(y).translateToString(true);
  const expected = new TextDecoder()
    .decode(block.subarray(0, ((total - 1) % block.length) + 1))
    .split('\r\n')
    .filter((l) => l !== '')
    .at(-1)
    .replace(/\x1b\[[0-9;]*m/g, '')
    // A stream cut inside an escape sequence leaves its start unshown.
    .replace(/\x1b(\[[0-9;]*)?$/, '');
  const seconds = (t1 - t0) / 1000;
  const counted = (feather.getState().lastOffset ?? 0) - baseOffset;
  return {
    seconds,
    bytesPerSecond: total / seconds,
    rafFps: during.length / seconds,
    worstSecondFps: Number.isFinite(worstSecond) ? worstSecond : during.length,
    rendersPerSecond: renders / seconds,
    maxInFlightMiB: maxInFlight / (1 << 20),
    thrown,
    firstError,
    counted,
    total,
    lastRowMatches: lastRow === expected,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await startBrowser();
try {
  console.log(`terminal feather in headless Chromium: ${opt.mib} MiB in ${opt['chunk-kib']} KiB chunks, ${opt.runs} runs each`);
  console.log('mode   text      MB/s    MiB/s   fps(rAF)  worst-1s  paints/s  max-queued  lost');
  for (const mode of modes) {
    for (const text of texts) {
      const results = [];
      for (let run = 0; run < Number(opt.runs); run++) {
        const page = await browser.open({ pty: { ringBytes: 1 << 16 } }, 'tests/pages/terminal.html', { realClock: true });
        // A hang guard, not the driver's default: a busy machine boots the page slowly.
        await page.waitForSelector('body[data-ready="1"]', { state: 'attached', timeout: 120_000 });
        results.push(await page.evaluate(measure, { uuid: UUID, mib: Number(opt.mib), chunkKiB: Number(opt['chunk-kib']), mode, text, rate: Number(opt['rate-mbs']) * 1e6 }));
        await page.close();
      }
      const m = (k) => median(results.map((r) => r[k]));
      const lost = results.map((r) => (r.thrown > 0 || r.counted !== r.total || !r.lastRowMatches ? `${r.thrown} chunks refused, ${r.counted} of ${r.total} counted, last row ${r.lastRowMatches ? "ok" : "wrong"}` : "none"));
      console.log(
        `${mode.padEnd(6)} ${text.padEnd(9)} ${(m('bytesPerSecond') / 1e6).toFixed(1).padStart(6)} ${(m('bytesPerSecond') / (1 << 20)).toFixed(1).padStart(8)}` +
          ` ${m('rafFps').toFixed(1).padStart(9)} ${String(m('worstSecondFps')).padStart(9)} ${m('rendersPerSecond').toFixed(1).padStart(9)}` +
          ` ${m('maxInFlightMiB').toFixed(1).padStart(8)} MiB  ${[...new Set(lost)].join(', ')}`,
      );
      const failed = results.find((r) => r.firstError);
      if (failed) console.log(`       first refusal: ${failed.firstError}`);
      // A run that lost bytes measured less than it was asked to move.
      if (lost.some((l) => l !== 'none')) process.exitCode = 1;
    }
  }
  console.log(`load average: ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
}
