// Serves the test build of the page on an ephemeral port and opens it in
// headless Chromium with the fake native side set up as a test asks.
//
// Test files take `test` from here rather than from node:test: a case's pages
// are closed when it ends, and CTest may run a file's cases in groups, one
// entry each (QUARN_PAGE_GROUP="i/n" runs the cases at positions i, i+n, ...).
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { test as nodeTest } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
// The default preset's test build, unless CTest names another.
export const testDist = resolve(process.env.QUARN_FRONTEND_TEST_DIST ?? join(here, '..', '..', '..', 'build', 'default', 'frontend', 'test-dist'));
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };

function parseGroup(text) {
  if (!text) return null;
  const match = /^(\d+)\/(\d+)$/.exec(text);
  if (!match || +match[1] >= +match[2]) throw new Error(`QUARN_PAGE_GROUP is "${text}", not "index/count" with index < count`);
  return { index: +match[1], count: +match[2] };
}
const group = parseGroup(process.env.QUARN_PAGE_GROUP);
// How long a step (a load, a click, a wait) may take before it counts as
// hung: long enough for a machine busy with other work.
const WAIT_MS = 60_000;
let position = 0;
let casePages = null;

// node:test's test(name[, options], fn), for the cases of this run's group.
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  const at = position++;
  if (group && at % group.count !== group.index) return;
  nodeTest(name, options, async (t) => {
    casePages = [];
    try {
      await fn(t);
    } finally {
      const pages = casePages;
      casePages = null;
      // A page left open keeps running its timers and drawing beside the next case.
      await Promise.allSettled(pages.map((page) => page.close()));
    }
  });
}

// An empty document of the test build's origin: see startBrowser.
const KEEPER_PATH = '/__keeper';

function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    if (path === KEEPER_PATH) return void res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>keeper</title>');
    const file = join(testDist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(testDist)) return void res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Chromium's headless shell where it is installed: the same engine without
// the full browser around it, which takes about a third less processor time
// for the same cases. QUARN_CHROMIUM names another.
const CHROMIUM = process.env.QUARN_CHROMIUM ?? ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find((p) => existsSync(p)) ?? '/usr/bin/chromium';

export async function startBrowser() {
  if (group && position === 0) throw new Error('cases run in groups must come from the harness: import { test } from ./harness.mjs');
  const server = await serve();
  let browser = null;
  try {
    return await openBrowser(server, (b) => (browser = b));
  } catch (err) {
    // A browser that failed to start must not keep the run alive until
    // its time limit: the server and whatever started go with it.
    await browser?.close().catch(() => {});
    await new Promise((done) => server.close(done));
    throw err;
  }
}

async function openBrowser(server, started) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // The pages of the test build's origin share one renderer process,
      // which the keeper below keeps alive between cases: starting a renderer
      // for every page took more of a case than the page's own boot. Each
      // case still gets pages, documents and fakes of its own.
      '--process-per-site',
    ],
  });
  started(browser);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const base = `http://127.0.0.1:${server.address().port}/`;
  // CSS animations (the splash, pulsing dots, spinners, the cursor's
  // blink) end at once in their last frame: they run on real time, not
  // the test's clock, and each of their frames is drawn on the processor,
  // which took more of a boot than the page's own work. The page reads
  // no animation's progress or events. Every page of the browser gets it.
  await context.addInitScript(() => {
    const once = () => {
      const style = document.createElement('style');
      style.textContent =
        '*, *::before, *::after { animation-duration: 0s !important; animation-delay: 0s !important; animation-iteration-count: 1 !important; }';
      document.head.append(style);
    };
    if (document.head) once();
    else document.addEventListener('DOMContentLoaded', once, { once: true });
  });
  const keeper = await context.newPage();
  await keeper.goto(base + KEEPER_PATH.slice(1), { timeout: WAIT_MS });
  // A case's pages are opened by the keeper, so that they start in its
  // renderer: a page from context.newPage() starts as about:blank in a
  // renderer of its own, which Chromium starts for it only to move the page
  // to the site's renderer at its first navigation. The keeper's pop-ups are
  // told apart by the order they come in, so it opens one at a time.
  let opening = Promise.resolve();
  const newPage = () => {
    const opened = opening.then(async () => {
      const [page] = await Promise.all([keeper.waitForEvent('popup', { timeout: WAIT_MS }), keeper.evaluate(() => void window.open('', '_blank'))]);
      // The page drops its link to the keeper before its first document
      // loads: like a fresh tab, it has no opener to see or to reach.
      await page.evaluate(() => void (window.opener = null));
      return page;
    });
    opening = opened.catch(() => {});
    return opened;
  };
  return {
    // Opens the page with the fake's starting state; the page's clock is
    // fake so that the test moves time itself, unless realClock is asked
    // for (a benchmark that lets the page run at its own pace).
    async open(init = {}, path = '', { realClock = false } = {}) {
      const page = await newPage();
      casePages?.push(page);
      page.setDefaultTimeout(WAIT_MS);
      const errors = [];
      const consoleLines = [];
      page.on('pageerror', (err) => errors.push(err));
      page.on('console', (m) => consoleLines.push(m.text()));
      if (!realClock) {
        const t0 = Date.parse('2026-01-01T00:00:00Z');
        await page.clock.install({ time: t0 });
        // Time moves only when a test moves it.
        await page.clock.pauseAt(t0 + 10_000);
      }
      await page.addInitScript((value) => {
        window.__FAKE_INIT__ = value;
      }, init);
      await page.goto(base + path);
      if (!(await page.evaluate(() => window.opener === null))) throw new Error('the page opened for a case reaches the keeper');
      page.errors = errors;
      page.consoleLines = consoleLines;
      return page;
    },
    // The page that hands the kit and the text helpers to a test as window.kit.
    async openKit(init = {}) {
      const page = await this.open(init, 'tests/pages/kit.html');
      await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

// Waits, on the page's own turns, until fn answers a truthy value.
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 10 });
  return handle.jsonValue();
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c), cmd);
export const callNames = (page) => page.evaluate(() => window.__fake.calls().map((c) => c.cmd));

// Boots past the splash: runs the page's clock beyond the splash's minimum time.
// The splash's fade runs on real time, so it is cut to a millisecond here: the
// splash still leaves at the end of its fade, without the test waiting 300 ms
// of real time for it (the fade itself is the boot test's to check).
export async function booted(page) {
  await page.addStyleTag({ content: '#splash { transition-duration: 1ms !important; }' });
  await until(page, () => window.__fake.calls('plugin:window|show').length > 0);
  await page.clock.runFor(3400);
  await until(page, () => !document.getElementById('splash'));
}
