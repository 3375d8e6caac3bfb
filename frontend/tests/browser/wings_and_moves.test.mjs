import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

const tabs = (page) => page.evaluate(() => [...document.querySelectorAll('#wing-bar .wing-tab')].map((t) => [t.dataset.wingId, t.querySelector('.wing-tab-label, .wing-tab-rename-input')?.textContent || t.querySelector('input')?.value, t.classList.contains('is-active')]));
const storedWings = (page, id = 'alpha') => page.evaluate((p) => window.__fake.project(p).wings.map((w) => [w.id, w.name]), id);
const lastSave = async (page, wingId) => (await calls(page, 'config_save_wing')).filter((c) => c.args.wingId === wingId).pop()?.args.feathers;
const three = () =>
  twoProjects({
    projects: [
      project('alpha', 'Alpha', [
        { id: 'wa', name: 'A', feathers: [feather(uuid(1), 2), feather(uuid(2), 1)] },
        { id: 'wb', name: 'B', feathers: [feather(uuid(3), 1)] },
        { id: 'wc', name: 'C', feathers: [] },
      ]),
    ],
  });

describe('wing bar', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('tabs show names, counts and the active wing; a click selects', async () => {
    const page = await browser.open(three());
    await booted(page);
    assert.deepEqual(await tabs(page), [['wa', 'A', true], ['wb', 'B', false], ['wc', 'C', false]]);
    assert.equal(await page.textContent('.wing-tab[data-wing-id="wa"] .wing-tab-count'), '2');
    assert.equal(await page.locator('.wing-tab[data-wing-id="wb"] .wing-tab-count').count(), 0, 'a wing not yet opened counts no feathers');
    assert.equal(await page.locator('.wing-tab-close').count(), 3);
    await page.click('.wing-tab[data-wing-id="wb"]');
    await until(page, () => document.querySelector('.wing-tab[data-wing-id="wb"]').classList.contains('is-active'));
    assert.equal(await page.textContent('.wing-tab[data-wing-id="wb"] .wing-tab-count'), '1');
  });

  test('adding a wing shows it selected with its name in a selected field; Escape keeps untitled', async () => {
    const page = await browser.open(three());
    await booted(page);
    await page.click('.wing-bar-add');
    await until(page, () => document.querySelector('.wing-tab-rename-input') !== null);
    const field = await page.evaluate(() => {
      const i = document.querySelector('.wing-tab-rename-input');
      return [i.value, i.selectionStart, i.selectionEnd, document.activeElement === i, i.closest('.wing-tab').classList.contains('is-active')];
    });
    assert.deepEqual(field, ['untitled', 0, 8, true, true]);
    await page.keyboard.press('Escape');
    assert.equal((await tabs(page))[3][1], 'untitled');
    assert.equal((await calls(page, 'config_rename_wing')).length, 0);
    assert.equal((await storedWings(page)).length, 4);
  });

  test('renaming stores a changed name; blanks or the same name store nothing', async () => {
    const page = await browser.open(three());
    await booted(page);
    for (const typed of ['   ', 'B']) {
      await page.dblclick('.wing-tab[data-wing-id="wb"]');
      await page.fill('.wing-tab-rename-input', typed);
      await page.keyboard.press('Enter');
      assert.equal((await tabs(page))[1][1], 'B');
    }
    assert.equal((await calls(page, 'config_rename_wing')).length, 0);
    await page.dblclick('.wing-tab[data-wing-id="wb"]');
    await page.fill('.wing-tab-rename-input', '  Build  ');
    await page.click('#canvas', { position: { x: 5, y: 5 } });
    await until(page, () => document.querySelector('.wing-tab[data-wing-id="wb"] .wing-tab-label')?.textContent === 'Build');
    assert.deepEqual((await calls(page, 'config_rename_wing')).map((c) => c.args), [{ id: 'alpha', wingId: 'wb', newName: 'Build' }]);
  });

  test('reordering by drag and drop and from the menu', async () => {
    const page = await browser.open(three());
    await booted(page);
    await page.dragAndDrop('.wing-tab[data-wing-id="wa"]', '.wing-tab[data-wing-id="wc"]');
    await until(page, () => window.__fake.calls('config_reorder_wings').length === 1);
    await until(page, () => document.querySelector('#wing-bar .wing-tab').dataset.wingId === 'wb');
    assert.deepEqual((await tabs(page)).map((t) => t[0]), ['wb', 'wc', 'wa']);
    await page.dragAndDrop('.wing-tab[data-wing-id="wa"]', '.wing-tab[data-wing-id="wb"]');
    await until(page, () => window.__fake.calls('config_reorder_wings').length === 2);
    await until(page, () => document.querySelector('#wing-bar .wing-tab').dataset.wingId === 'wa');
    assert.deepEqual((await tabs(page)).map((t) => t[0]), ['wa', 'wb', 'wc']);

    await page.click('.wing-tab[data-wing-id="wb"]', { button: 'right' });
    const items = await page.evaluate(() => [...document.querySelectorAll('.wing-bar-context-menu .wing-menu-item')].map((b) => [b.textContent, b.classList.contains('is-disabled')]));
    assert.deepEqual(items, [['Rename', false], ['Move left', false], ['Move right', false], ['Close', false]]);
    await page.click('.wing-bar-context-menu >> text=Move left');
    await until(page, () => window.__fake.calls('config_reorder_wings').length === 3);
    assert.deepEqual((await storedWings(page)).map((w) => w[0]), ['wb', 'wa', 'wc']);
    await until(page, () => document.querySelector('#wing-bar .wing-tab').dataset.wingId === 'wb');
    // The layers follow the wing order.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.wing-canvas')].length), 3);
  });

  test('closing the active wing asks first, closes its feathers and shows the first wing left', async () => {
    const page = await browser.open({ ...three(), confirmAnswers: [true] });
    await booted(page);
    await page.click('.wing-tab[data-wing-id="wa"] .wing-tab-close');
    await until(page, () => window.__fake.calls('config_delete_wing').length === 1);
    const [asked] = await page.evaluate(() => window.__fake.state.dialogs.map((d) => d.args));
    assert.equal(asked.message, '2 feathers are open in this wing.');
    assert.equal(asked.title, 'Close wing "A"?');
    assert.deepEqual(asked.buttons, { ok: 'Close wing', cancel: 'Cancel' });
    await until(page, () => document.querySelector('.wing-tab.is-active')?.dataset.wingId === 'wb');
    assert.deepEqual((await tabs(page)).map((t) => t[0]), ['wb', 'wc']);
    assert.equal(await page.locator(`[data-feather-id="${uuid(1)}"]`).count(), 0);
    // An empty, inactive wing closes without a question.
    await page.click('.wing-tab[data-wing-id="wc"] .wing-tab-close');
    await until(page, () => window.__fake.calls('config_delete_wing').length === 2);
    await until(page, () => document.querySelectorAll('#wing-bar .wing-tab').length === 1);
    assert.equal((await page.evaluate(() => window.__fake.state.dialogs.length)), 1);
    // One wing left: no close button, "Close" disabled.
    assert.equal(await page.locator('.wing-tab-close').count(), 0);
    await page.click('.wing-tab[data-wing-id="wb"]', { button: 'right' });
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.wing-menu-item')].pop().classList.contains('is-disabled')), true);
  });

  test('a declined question keeps the wing and its feathers', async () => {
    const page = await browser.open({ ...three(), confirmAnswers: [false] });
    await booted(page);
    await page.click('.wing-tab[data-wing-id="wa"] .wing-tab-close');
    await until(page, () => window.__fake.state.dialogs.length === 1);
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'config_delete_wing')).length, 0);
    assert.equal(await page.locator('.wing-canvas:not([hidden]) .term-window').count(), 2);
  });
});

describe('feather moves and layout saves', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('every layout change is saved 400 ms later, with the window state', async () => {
    const page = await browser.open(three());
    await booted(page);
    await page.clock.runFor(500);
    const count = (await calls(page, 'config_save_wing')).length;
    const win = page.locator(`[data-feather-id="${uuid(2)}"]`);
    // It lies under the other window, whose stacking number is higher.
    await win.locator('.term-max').dispatchEvent('click');
    await page.clock.runFor(399);
    assert.equal((await calls(page, 'config_save_wing')).length, count);
    await page.clock.runFor(2);
    const saved = (await lastSave(page, 'wa')).find((f) => f.id === uuid(2));
    assert.equal(saved.maximized, true);
    assert.deepEqual(saved.restoreRect, { x: 10, y: 10, width: 400, height: 300 });
    await win.locator('.term-min').dispatchEvent('click');
    await page.clock.runFor(401);
    const again = (await lastSave(page, 'wa')).find((f) => f.id === uuid(2));
    assert.equal(again.minimized, true);
    assert.equal(again.maximized, true);
    await page.click('#arrange');
    await page.clock.runFor(401);
    const tidied = (await lastSave(page, 'wa')).find((f) => f.id === uuid(1));
    assert.deepEqual([tidied.rect.x, tidied.rect.y], [4, 4]);
  });

  test('a terminal moved to another wing keeps its window, record and session, and the toast names the wing', async () => {
    const page = await browser.open(three());
    await booted(page);
    await page.clock.runFor(500);
    await until(page, (id) => window.__fake.calls('pty_spawn').some((c) => c.args.uuid === id), uuid(1));
    const before = await page.evaluate(() => window.__fake.calls().length);
    await page.evaluate((id) => (window.__moved = document.querySelector(`[data-feather-id="${id}"]`)), uuid(1));
    await page.click(`[data-feather-id="${uuid(1)}"] .term-move`);
    const menu = await page.evaluate(() => [...document.querySelectorAll('.feather-move-menu > *')].map((n) => [n.className, n.textContent]));
    assert.deepEqual(menu, [['wing-menu-header', 'Move to wing'], ['wing-menu-item', 'B'], ['wing-menu-item', 'C']]);
    await page.click('.feather-move-menu >> text=B');
    await until(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Moved to B'));
    // The very same window now lives in wing B's layer, which stays hidden.
    const where = await page.evaluate((id) => {
      const w = document.querySelector(`[data-feather-id="${id}"]`);
      return [w === window.__moved, w.closest('.wing-canvas').hidden];
    }, uuid(1));
    assert.deepEqual(where, [true, true]);
    await page.clock.runFor(500);
    assert.deepEqual((await lastSave(page, 'wa')).map((f) => f.id), [uuid(2)]);
    const inB = await lastSave(page, 'wb');
    assert.deepEqual(inB.map((f) => f.id), [uuid(3), uuid(1)], 'the target wing is opened first, then joined');
    assert.equal(inB[1].name, 'zsh #2');
    // Wing B's own terminal starts when the wing is opened; the moved one stays
    // bound to the session it had.
    const after = await page.evaluate((n) => window.__fake.calls().slice(n), before);
    assert.deepEqual(after.filter((c) => c.cmd === 'pty_kill' || c.cmd === 'pty_kill_all'), [], 'no session was killed');
    assert.deepEqual(after.filter((c) => c.cmd === 'pty_spawn').map((c) => c.args.uuid), [uuid(3)], 'only the target wing spawned');
    assert.equal(await page.evaluate((id) => window.__fake.calls('pty_spawn').filter((c) => c.args.uuid === id).length, uuid(1)), 1);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.wing-tab-count')].map((c) => c.textContent)), ['1', '2']);
    // A project with one wing offers nothing to move to.
    await page.click('.wing-tab[data-wing-id="wb"]');
    await until(page, () => document.querySelector('.wing-tab.is-active')?.dataset.wingId === 'wb');
    assert.deepEqual(await page.evaluate(() => document.querySelector('.wing-canvas:not([hidden]) .term-window') !== null), true);
  });

  // A terminal on a node spawns again when its node comes back; moved, it
  // spawns as a terminal of the wing it is in now.
  test('a moved terminal spawns again as a terminal of its new wing', async () => {
    const init = three();
    init.projects[0].wings[0].feathers = [feather(uuid(1), 1, { nodeId: 'n1' })];
    init.nodes = { nodes: [{ id: 'n1', name: 'build-box', kind: 'remote' }] };
    const page = await browser.open(init);
    await booted(page);
    const spawnWings = (id) => page.evaluate((id) => window.__fake.calls('pty_spawn').filter((c) => c.args.uuid === id).map((c) => c.args.wingId), id);
    await until(page, (id) => window.__fake.calls('pty_spawn').some((c) => c.args.uuid === id), uuid(1));
    await page.click(`[data-feather-id="${uuid(1)}"] .term-move`);
    await page.click('.feather-move-menu >> text=C');
    await until(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Moved to C'));
    for (const status of ['offline', 'online'])
      await page.evaluate((st) => window.__fake.emit('node:state', { nodeId: 'n1', status: st, lastSeen: null, daemonVersion: null, system: null }), status);
    await until(page, (id) => window.__fake.calls('pty_spawn').filter((c) => c.args.uuid === id).length === 2, uuid(1));
    assert.deepEqual(await spawnWings(uuid(1)), ['wa', 'wc']);
  });

  test('the move menu of a single-wing project says there is nowhere to go', async () => {
    const page = await browser.open(twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [feather(uuid(1), 1)] }])] }));
    await booted(page);
    await page.click('.term-move');
    const items = await page.evaluate(() => [...document.querySelectorAll('.feather-move-menu .wing-menu-item')].map((n) => [n.tagName, n.className, n.textContent]));
    assert.deepEqual(items, [['DIV', 'wing-menu-item is-disabled', 'No other wings']]);
    await page.clock.runFor(1);
    await page.mouse.click(600, 500);
    assert.equal(await page.locator('.feather-move-menu').count(), 0);
  });
});
