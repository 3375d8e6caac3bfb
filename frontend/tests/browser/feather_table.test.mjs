import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { twoProjects, uuid } from './fixtures.mjs';

const T0 = Date.parse('2026-01-01T00:00:10Z');
const session = (n, extra = {}) => ({
  uuid: uuid(n), shellPid: 1000 + n, kind: 'term', cwd: '/', alive: true, spawnedAt: T0 - 60_000, quarnId: null, wingId: null,
  cpu: null, memoryBytes: null, ...extra,
});
const tableRows = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.feather-table tbody tr')].map((tr) => [tr.className, ...[...tr.cells].slice(0, 6).map((c) => c.textContent)]));

describe('Feathers table', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('rows of open feathers, of sessions of projects not shown and of orphans, sorted, with Kill', async () => {
    const sessions = [
      // Shown by wing A: its runtime counts from the session's start.
      session(1, { quarnId: 'alpha', wingId: 'wa', spawnedAt: T0 - 3_725_000 }),
      // Stored in wing B, not shown yet, after a move there from wing A.
      session(3, { quarnId: 'alpha', wingId: 'wa' }),
      session(60, { kind: 'ai-term', quarnId: 'nowhere', cpu: 12.6, memoryBytes: 2048 }),
      session(50, { kind: 'ssh', quarnId: 'beta', wingId: 'wc', cpu: 1.4 }),
      session(51, { quarnId: 'beta', wingId: 'gone', spawnedAt: 0, memoryBytes: 1536 }),
      session(70, { alive: false }),
    ];
    const init = twoProjects({ sessions });
    init.projects[1].wings[0].feathers.push({ id: uuid(50), kind: 'ssh', name: 'prod box', rect: { x: 0, y: 0, width: 400, height: 300 }, z: 1 });
    const page = await browser.open(init);
    await booted(page);
    await page.clock.runFor(2000);
    await page.click('.status-total');
    await page.waitForSelector('.table-modal');
    assert.equal(await page.textContent('.table-modal .modal-title'), 'Feathers');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.feather-table th')].map((t) => t.textContent)),
      ['Project', 'Wing', 'Feather', 'PID', 'CPU / Mem', 'Runtime', '']);
    // Names of a project not opened are read from its file, shown on a later refresh.
    await page.clock.runFor(1000);
    const rows = await tableRows(page);
    assert.deepEqual(rows.map((r) => r.slice(0, 4)), [
      ['', 'Alpha', 'A', 'zsh #2'],
      ['', 'Alpha', 'B', 'zsh #1'],
      ['', 'Alpha', 'A', 'zsh #1'],
      ['', 'Beta', 'C', 'prod box'],
      ['', 'Beta', '—', 'zsh'],
      ['row-orphan', '—', '—', 'claude'],
    ]);
    assert.equal(rows[0][6], '1h 2m', 'the live session\'s start counts');
    assert.equal(rows[2][6], '6s', 'a feather without a session counts from its opening');
    assert.deepEqual(rows[3].slice(4), [String(1050), '1% · 0 B', '1m']);
    assert.deepEqual(rows[4].slice(4), [String(1051), '0% · 1.5 KB', '0s']);
    assert.deepEqual(rows[5].slice(4), [String(1060), '13% · 2.0 KB', '1m']);
    assert.equal(await page.getAttribute('tr.row-orphan .table-kill', 'title'), 'Terminate this orphaned session');
    assert.equal(await page.getAttribute('.feather-table tbody tr:first-child .table-kill', 'title'), 'Close this feather');

    await page.click('tr.row-orphan .table-kill');
    await until(page, () => !document.querySelector('tr.row-orphan'));
    assert.deepEqual((await calls(page, 'pty_kill')).map((c) => c.args), [{ id: uuid(60), nodeId: null }]);
    // An open feather closes through its window.
    await page.click('.feather-table tbody tr:first-child .table-kill');
    // Its session ends with it; the next poll of the daemon drops it.
    await page.clock.runFor(2000);
    await until(page, () => document.querySelectorAll('.feather-table tbody tr').length === 4);
    assert.equal(await page.locator(`[data-feather-id="${uuid(1)}"]`).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.table-modal').count(), 0);
  });

  test('with nothing running it says so, and closes on its button and on the backdrop', async () => {
    const page = await browser.open(twoProjects({ global: { activeQuarnId: 'beta', sidebarCollapsed: false, railCollapsed: true } }));
    await booted(page);
    await page.click('.status-total');
    assert.equal(await page.textContent('.feather-table .table-empty'), 'No running feathers');
    assert.equal(await page.getAttribute('.feather-table .table-empty', 'colspan'), '7');
    await page.click('.table-modal .modal-btn:text-is("Close")');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    await page.click('.status-total');
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('.modal-overlay').count(), 0);
  });
});

describe('top-bar statistics', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('the readout samples every second and its popover draws the history', async () => {
    const stats = (cpu, mem, daemon = null) => ({ cpu, memoryBytes: mem, app: { pid: 10, cpu, memoryBytes: mem }, daemon });
    const page = await browser.open(twoProjects({ daemon: { stats: stats(0, 100 * 1024 * 1024) } }));
    await until(page, () => document.querySelector('#sys-stats .sys-metric-val')?.textContent === '0%');
    assert.equal(await page.getAttribute('#sys-stats', 'title'), 'Quarn app + daemon CPU and memory');
    assert.equal(await page.evaluate(() => document.getElementById('sys-stats').nextElementSibling.id), 'arrange');
    await booted(page);
    await page.evaluate((s) => (window.__fake.daemon.init.stats = s), stats(50, 150 * 1024 * 1024, { pid: 77, cpu: 0, memoryBytes: 0 }));
    // The boot's splash time ran 3 more ticks at 0; one more tick samples 50.
    await page.clock.runFor(1000);
    await until(page, () => document.querySelector('#sys-stats .sys-metric-val')?.textContent === '50%');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#sys-stats .sys-metric-val')].map((v) => v.textContent)), ['50%', '150 MB']);
    await page.hover('#sys-stats');
    assert.equal(await page.isVisible('.sys-pop'), true);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.spark-card')].map((c) => [c.querySelector('.spark-name').textContent, c.querySelector('.spark-value').textContent, c.querySelector('.spark-peak').textContent])),
      [['Quarn CPU', '50%', 'peak 50% · last 1m'], ['Quarn Memory', '150 MB', 'peak 150 MB · last 1m']]);
    const path = await page.getAttribute('.spark-card .spark-line', 'd');
    assert.ok(path.endsWith('L198.9 44.0L200.0 22.0'), path);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sys-proc-row')].map((r) => [r.className, r.textContent])),
      [['sys-proc-row', 'Apppid 1050%150 MB'], ['sys-proc-row', 'Daemonpid 770%0 B']]);
    // A failed sample changes nothing.
    await page.evaluate(() => delete window.__fake.daemon.init.stats);
    await page.clock.runFor(1000);
    assert.equal(await page.getAttribute('.spark-card .spark-line', 'd'), path);
    await page.mouse.move(600, 600);
    assert.equal(await page.isVisible('.sys-pop'), false);
  });

  test('sparkPath and the ring, by case', async () => {
    const page = await browser.openKit();
    const out = await page.evaluate(() => {
      const { sparkPath, SampleRing, RING_SIZE } = kit.samples;
      const ring = new SampleRing();
      for (let i = 0; i < RING_SIZE + 5; i++) ring.add(i);
      const full = sparkPath(Array.from({ length: 3600 }, (_, i) => (i % 20 === 7 ? 100 : 0)), 100);
      return {
        empty: sparkPath([], 100),
        zeroScale: sparkPath([1], 0),
        one: sparkPath([30], 100),
        two: sparkPath([0, 50], 100),
        clipped: sparkPath([250], 100),
        fullPoints: full.split(/[ML]/).filter(Boolean).length,
        fullAllPeaks: full.split(/[ML]/).filter(Boolean).every((p) => p.endsWith(' 0.0')),
        fullFirstX: full.slice(1, full.indexOf(' ')),
        ring: [ring.size(), ring.values()[0], ring.values().at(-1), ring.max()],
        emptyMax: new SampleRing().max(),
      };
    });
    assert.deepEqual(out, {
      empty: '', zeroScale: '', one: 'M200.0 30.8', two: 'M198.9 44.0L200.0 22.0', clipped: 'M200.0 0.0',
      fullPoints: 180, fullAllPeaks: true, fullFirstX: '0.0', ring: [3600, 5, 3604, 3604], emptyMax: 0,
    });
  });

  test('launcher list changes, by case', async () => {
    const page = await browser.openKit();
    const out = await page.evaluate(() => {
      const L = kit.launcherList;
      const list = ['a', 'b', 'c', 'd'].map((id, i) => ({ id, order: i * 2 }));
      return {
        omitted: L.reorderLaunchers(list, ['c', 'x', 'a', 'c']).map((l) => [l.id, l.order]),
        next: [L.nextOrder([]), L.nextOrder(list)],
        replaced: L.replaceLauncher(list, { id: 'b', label: 'B' }, 2),
        gone: L.replaceLauncher(list, { id: 'z' }, 0),
        ssh: ['alice@host', '@host', 'host', ' bob@ h ', 'a@b@c'].map((t) => L.splitSshTarget(t)),
      };
    });
    assert.deepEqual(out.omitted, [['c', 0], ['a', 1], ['b', 2], ['d', 3]]);
    assert.deepEqual(out.next, [0, 7]);
    assert.deepEqual(out.replaced[1], { id: 'b', label: 'B', order: 2 });
    assert.equal(out.gone, null);
    assert.deepEqual(out.ssh, [{ user: 'alice', host: 'host' }, { host: 'host' }, { host: 'host' }, { user: ' bob', host: 'h' }, { user: 'a', host: 'b@c' }]);
  });
});
