// Serves the test build of the page on an ephemeral port and opens it in
// headless Chromium with the fake native side set up as a test asks.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
// The default preset's test build, unless CTest names another.
export const testDist = process.env.QUARN_FRONTEND_TEST_DIST ?? join(here, '..', '..', '..', 'build', 'default', 'frontend', 'test-dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };

function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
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

export async function startBrowser() {
  const server = await serve();
  const profile = await mkdtemp(join(tmpdir(), 'quarn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUARN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    // Opens the page with the fake's starting state; the page's clock is
    // fake so that the test moves time itself, unless realClock is asked
    // for (a benchmark that lets the page run at its own pace).
    async open(init = {}, path = '', { realClock = false } = {}) {
      const page = await context.newPage();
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
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Waits, on the page's own turns, until fn answers a truthy value.
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg, { timeout: 15000, polling: 10 });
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
