// Takes pictures of terminal feathers for a person to look at: output with
// colours, the writer badge and statistics, and the find bar.
// Usage: node terminal_screenshots.mjs OUT_DIR
import { join } from 'node:path';
import { booted, startBrowser, until } from '../browser/harness.mjs';
import { twoProjects, uuid } from '../browser/fixtures.mjs';

const out = process.argv[2] ?? '.';
const UUID = '01900000-0000-7000-8000-00000000abcd';
const DEVICE = 'c0ffee'.repeat(10) + 'abcd';
const OTHER = '01900000-0000-7000-8000-00000000abce';
const browser = await startBrowser();
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const page = await browser.open({ pty: { stats: { cpu: 3.4, memoryBytes: 48_500_000 } } }, 'tests/pages/terminal.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  await page.evaluate(({ a, b }) => {
    termkit.open({ uuid: a, kind: 'term', label: 'zsh #1' }, { x: 24, y: 24, width: 720, height: 420 });
    termkit.open({ uuid: b, kind: 'term', label: 'zsh #2' }, { x: 560, y: 300, width: 680, height: 440 });
  }, { a: UUID, b: OTHER });
  await until(page, () => termkit.windows.every((w) => w.feather.ptyId() !== null));
  await page.evaluate(({ a, b }) => {
    const p = window.__fake.pty;
    p.output(a, '\x1b[1;32mu@box\x1b[0m:\x1b[1;34m~/alpha\x1b[0m$ ls --color\r\n');
    p.output(a, '\x1b[1;34msrc\x1b[0m  \x1b[1;34mtests\x1b[0m  CMakeLists.txt  README.md  \x1b[1;32mbuild.sh\x1b[0m\r\n');
    p.output(a, '\x1b[1;32mu@box\x1b[0m:\x1b[1;34m~/alpha\x1b[0m$ git log --oneline | head -3\r\n');
    p.output(a, '\x1b[33m4d2a869\x1b[0m Browser tests of the terminal feather\r\n\x1b[33mfae8ef0\x1b[0m Terminal feathers: emulator\r\n\x1b[33m7a24b72\x1b[0m Merge main\r\n');
    p.output(a, '\x1b[1;32mu@box\x1b[0m:\x1b[1;34m~/alpha\x1b[0m$ echo "box drawing ┌─┐ │é│ └─┘ wide 漢字"\r\nbox drawing ┌─┐ │é│ └─┘ wide 漢字\r\n\x1b[1;32mu@box\x1b[0m:\x1b[1;34m~/alpha\x1b[0m$ ');
    p.output(b, 'shared session on another device\r\n$ tail -f server.log\r\n\x1b[2m12:00:01\x1b[0m GET /index.html 200\r\n\x1b[2m12:00:02\x1b[0m GET /app.js 200\r\n');
    p.writerChange(b, 3, 7);
  }, { a: UUID, b: OTHER });
  await page.clock.runFor(2000);
  await page.evaluate(() => termkit.windows[1].feather.term.focus());
  await page.keyboard.press('Control+Shift+F');
  await page.keyboard.type('GET');
  await page.clock.runFor(600);
  await settle();
  await page.screenshot({ path: join(out, 'terminal-feathers.png') });

  const sessions = [1, 2, 7].map((n, i) => ({
    uuid: uuid(n), shellPid: 2100 + n, kind: ['term', 'ssh', 'ai-term'][i], cwd: `/home/u/alpha/${['', 'srv', 'app'][i]}`, alive: true,
    spawnedAt: 1, quarnId: 'alpha', wingId: 'wa', cpu: 1, memoryBytes: 4096,
  }));
  const bar = await browser.open(twoProjects({
    sessions,
    daemon: { pid: 4711, version: '0.1.31' },
    global: { activeQuarnId: 'alpha', sidebarCollapsed: false, railCollapsed: true },
    nodes: {
      deviceId: DEVICE,
      nodes: [
        { id: 'n1', name: 'build-box', kind: 'remote', endpointId: 'ee'.repeat(32), relayUrl: 'https://relay.example.test' },
        { id: 'n2', name: 'gpu-rig', kind: 'remote', relayUrl: 'http://10.0.0.2:3340', insecureRelay: true },
        { id: 'n3', name: 'spare', kind: 'remote' },
      ],
      peers: { n1: [{ id: DEVICE, connType: 'direct', rttMs: 12, ip: '10.0.0.7', port: 4433, relayUrl: null }] },
    },
  }));
  bar.init = twoProjects();
  await page.close();
  await booted(bar);
  await bar.evaluate((lastSeen) => {
    const system = {
      platform: 'linux', arch: 'x86_64', osName: 'Debian GNU/Linux', osVersion: '12', osLong: null, kernelVersion: '6.1.0',
      cpuBrand: 'AMD Ryzen 9 5950X 16-Core Processor', cpuVendor: 'AuthenticAMD', cpuFrequencyMhz: 3400, physicalCores: 16,
      logicalCores: 32, totalMemoryBytes: 64 * 1024 ** 3, uptimeSecs: 200_000,
    };
    window.__fake.emit('node:state', { nodeId: 'n1', status: 'online', lastSeen, daemonVersion: '0.1.31', system });
    window.__fake.emit('node:state', { nodeId: 'n2', status: 'versionMismatch', lastSeen, daemonVersion: '0.1.29', system: null });
    window.__fake.emit('node:state', { nodeId: 'worker-7', status: 'offline', lastSeen, daemonVersion: null, system: null });
  }, Date.parse('2026-01-01T00:00:05Z'));
  await bar.clock.runFor(2100);
  await settle();
  await bar.screenshot({ path: join(out, 'status-bar.png'), clip: { x: 0, y: 740, width: 1280, height: 60 } });
  await bar.click('.status-daemon');
  await until(bar, () => document.querySelector('.daemon-head-state')?.textContent === 'Connected');
  await settle();
  await bar.screenshot({ path: join(out, 'daemon-dialog.png') });
  await bar.keyboard.press('Escape');
  await bar.evaluate(() => (window.__fake.daemon.init.updates = [{ available: true, current: '0.1.31', latest: '0.2.0', url: 'https://example.test/q.deb', pubDate: '2026-03-01T10:00:00Z' }]));
  await bar.click('#settings');
  await bar.click('.settings-nav-item:has-text("Updates")');
  await bar.click('text=Check now');
  await until(bar, () => document.querySelector('.settings-download'));
  await settle();
  await bar.screenshot({ path: join(out, 'settings-dialog.png') });
  await bar.keyboard.press('Escape');
  await bar.click('.status-nodes');
  await until(bar, () => document.querySelector('.node-row-net')?.textContent.startsWith('direct'));
  await bar.fill('.node-pair-input', 'QNP1-8f2c');
  await settle();
  await bar.screenshot({ path: join(out, 'nodes-dialog.png') });
} finally {
  await browser.close();
}
