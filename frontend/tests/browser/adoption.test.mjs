import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

const session = (n, extra = {}) => ({
  uuid: uuid(100 + n), shellPid: 4000 + n, kind: 'term', cwd: '/home/u/alpha', alive: true, spawnedAt: 0,
  quarnId: 'alpha', wingId: 'wa', cpu: null, memoryBytes: null, ...extra,
});
const placed = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.wing-canvas:not([hidden]) .term-window')].map((w) => ({
      id: w.dataset.featherId, left: w.style.left, top: w.style.top, width: w.style.width, height: w.style.height,
      // A terminal's title ends in its size.
      title: w.querySelector('.term-title').textContent.replace(/ \[\d+x\d+\]$/, ''),
    })),
  );

describe('orphan adoption', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('sessions of the project that no feather shows are adopted once, cascading, into their wing', async () => {
    const sessions = [
      ...Array.from({ length: 9 }, (_, i) => session(i)),
      session(20, { kind: 'files' }),
      session(21, { alive: false }),
      session(22, { quarnId: 'beta' }),
      session(23, { quarnId: null }),
      session(24, { uuid: uuid(1) }), // already a saved feather of wing A
      session(25, { kind: 'ai-term', wingId: 'deleted-wing' }), // falls back to the shown wing
      session(26, { kind: 'ssh', wingId: 'wb' }), // wing exists but was never shown
      // Wing B's stored feather, moved there from wing A: it began in A.
      session(27, { uuid: uuid(3), wingId: 'wa' }),
    ];
    const page = await browser.open(twoProjects({ sessions }));
    await booted(page);
    const adopted = (await placed(page)).filter((w) => ![uuid(1), uuid(2)].includes(w.id));
    const offsets = [32, 60, 88, 116, 144, 172, 200, 228, 32, 60];
    assert.deepEqual(
      adopted.map((w) => [w.id, w.left, w.top, w.width, w.height, w.title]),
      [...Array.from({ length: 9 }, (_, i) => uuid(100 + i)), uuid(125)].map((id, i) => [id, `${offsets[i]}px`, `${offsets[i]}px`, '720px', '440px', id === uuid(125) ? 'claude' : 'zsh']),
    );
    assert.equal(await page.locator(`[data-feather-id="${uuid(126)}"]`).count(), 0);
    // The status bar, installed after the first activation (it lists the nodes
    // first), polls the same command; the adoption asked once before it.
    const cmds = await page.evaluate(() => window.__fake.calls().map((c) => c.cmd));
    const panelsFrom = cmds.indexOf('config_list_nodes');
    assert.ok(panelsFrom > 0);
    assert.equal(cmds.slice(0, panelsFrom).filter((c) => c === 'daemon_sessions').length, 1);
    // Shown later, wing B keeps the session an orphan: adoption ran once. The
    // clock stands still, so no poll runs meanwhile.
    const asked = (await calls(page, 'daemon_sessions')).length;
    await page.keyboard.press('Control+2');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    assert.equal(await page.locator(`[data-feather-id="${uuid(126)}"]`).count(), 0);
    assert.equal((await calls(page, 'daemon_sessions')).length, asked);
    // The moved terminal has one window, in the wing that holds it.
    assert.deepEqual(
      await page.evaluate((id) => [...document.querySelectorAll(`[data-feather-id="${id}"]`)].map((w) => !w.closest('.wing-canvas').hidden), uuid(3)),
      [true],
    );
    // The adopted feathers are saved with the wing's list.
    await page.clock.runFor(500);
    const [first] = await calls(page, 'config_save_wing');
    assert.equal(first.args.wingId, 'wa');
    assert.equal(first.args.feathers.length, 2 + 10);
  });

  // A record that holds one terminal in two wings (as the adoption of a
  // moved terminal used to save it): each window shows the session, and
  // closing one leaves it to the other; the last one ends it.
  test('closing a window never ends a session that another window shows', async () => {
    const page = await browser.open(
      twoProjects({
        projects: [project('alpha', 'Alpha', [
          { id: 'wa', name: 'A', feathers: [feather(uuid(1), 1)] },
          { id: 'wb', name: 'B', feathers: [feather(uuid(1), 1)] },
        ])],
      }),
    );
    await booted(page);
    await page.keyboard.press('Control+2');
    await until(page, (id) => document.querySelectorAll(`[data-feather-id="${id}"]`).length === 2, uuid(1));
    await until(page, (id) => window.__fake.calls('pty_spawn').filter((c) => c.args.uuid === id).length === 2, uuid(1));
    const kills = () => calls(page, 'pty_kill');
    await page.keyboard.press('Control+1');
    await until(page, () => document.querySelector('.wing-tab.is-active')?.dataset.wingId === 'wa');
    await page.click('.wing-canvas:not([hidden]) .term-close');
    await until(page, (id) => document.querySelectorAll(`[data-feather-id="${id}"]`).length === 1, uuid(1));
    assert.deepEqual(await kills(), [], 'the session another window shows was ended');
    await page.keyboard.press('Control+2');
    await until(page, () => document.querySelector('.wing-tab.is-active')?.dataset.wingId === 'wb');
    await page.click('.wing-canvas:not([hidden]) .term-close');
    await until(page, (id) => document.querySelectorAll(`[data-feather-id="${id}"]`).length === 0, uuid(1));
    assert.deepEqual((await kills()).map((c) => String(c.args.id)), [uuid(1)]);
  });

  test('no adoption when the daemon cannot list its sessions', async () => {
    const page = await browser.open(twoProjects({ sessions: [session(0)], fail: { daemon_sessions: 'quarnd is not running' } }));
    await booted(page);
    assert.equal(await page.locator('.term-window').count(), 2);
    assert.deepEqual(page.errors, []);
  });
});
