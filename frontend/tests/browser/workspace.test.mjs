import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

const windows = (page) => page.evaluate(() => [...document.querySelectorAll('.wing-canvas:not([hidden]) .term-window')].map((w) => w.dataset.featherId));
const saves = async (page) => (await calls(page, 'config_save_wing')).map((c) => [c.args.id, c.args.wingId, c.args.feathers.map((f) => f.id)]);
const activated = (page) => until(page, () => window.__fake.calls('config_set_active_wing').length > 0);

describe('workspace', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('the active project opens on its stored wing; other wings and projects wait until shown', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    assert.deepEqual((await calls(page, 'config_load_quarn')).map((c) => c.args.id), ['alpha']);
    // Saved feathers open in ascending stacking order.
    assert.deepEqual(await windows(page), [uuid(2), uuid(1)]);
    assert.equal(await page.locator(`[data-feather-id="${uuid(3)}"]`).count(), 0);
    assert.deepEqual((await calls(page, 'config_set_active_wing')).map((c) => c.args), [{ id: 'alpha', wingId: 'wa' }]);
    // Each opening saves again; only the complete list is written, once.
    assert.deepEqual(await saves(page), [['alpha', 'wa', [uuid(2), uuid(1)]]]);
    assert.equal(await page.locator('.empty-state').isHidden(), true);

    await page.keyboard.press('Control+2');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    assert.deepEqual(await windows(page), [uuid(3)]);
    await page.keyboard.press('Control+1');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 3);
    assert.deepEqual(await windows(page), [uuid(2), uuid(1)]);
    assert.equal(await page.locator(`[data-feather-id="${uuid(1)}"]`).count(), 1, 'a wing shown again is not opened twice');
    await page.clock.runFor(500);
    assert.deepEqual(await saves(page), [['alpha', 'wa', [uuid(2), uuid(1)]], ['alpha', 'wb', [uuid(3)]]]);
  });

  test('a save pending for one wing is written at once under its id when another wing is saved', async () => {
    const page = await browser.open(twoProjects());
    await activated(page);
    // Wing A's list waits in its 400 ms debounce when wing B is shown.
    assert.deepEqual(await saves(page), []);
    await page.keyboard.press('Control+2');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    assert.deepEqual(await saves(page), [['alpha', 'wa', [uuid(2), uuid(1)]]]);
    await page.clock.runFor(399);
    assert.equal((await saves(page)).length, 1);
    await page.clock.runFor(2);
    assert.deepEqual((await saves(page))[1], ['alpha', 'wb', [uuid(3)]]);
    await page.clock.runFor(2000);
    assert.equal((await saves(page)).length, 2);
  });

  test('saved records come back as they were stored, window state included', async () => {
    const stored = feather(uuid(1), 3, { minimized: true, maximized: false, restoreRect: { x: 1, y: 2, width: 3, height: 4 }, cwd: '/tmp', env: { A: '1' }, nodeId: 'worker', fontFamily: 'Fira Code', fontSize: 15, epoch: 'epoch-1', lastOffset: 0 });
    const page = await browser.open(twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [stored] }])] }));
    await booted(page);
    const [save] = await calls(page, 'config_save_wing');
    // The stacking number is the window's own on the new canvas, a window that
    // is not maximised has no rectangle to return to, and the process id is the
    // one of the session the terminal is bound to now.
    const { maximized, restoreRect, ...kept } = stored;
    assert.deepEqual(save.args.feathers, [{ ...kept, z: 1, pid: 4242 }]);
  });

  test('a stored active wing that no longer exists opens the first wing', async () => {
    const init = twoProjects();
    init.projects[0].activeWingId = 'gone';
    const page = await browser.open(init);
    await booted(page);
    assert.deepEqual((await calls(page, 'config_set_active_wing')).map((c) => c.args.wingId), ['wa']);
    assert.deepEqual(await windows(page), [uuid(2), uuid(1)]);
  });

  test('a project without launchers gets the default set, stored at once', async () => {
    const init = twoProjects();
    init.projects[0].launchers = [];
    const page = await browser.open(init);
    await activated(page);
    const [stored] = await calls(page, 'config_save_launchers');
    assert.deepEqual(stored.args.launchers.map((l) => [l.id, l.order]), [
      ['default-term', 0], ['default-ssh', 1], ['default-claude', 2], ['default-codex', 3], ['default-opencode', 4], ['default-files', 5], ['default-web', 6],
    ]);
    assert.equal(stored.args.id, 'alpha');
  });

  test('projects switch by shortcut, are stored as active, and an opened one is reused', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    assert.deepEqual((await calls(page, 'config_set_active_quarn')).map((c) => c.args.id), ['beta']);
    assert.equal(await page.textContent('.empty-title'), 'Beta : C');
    assert.equal(await page.evaluate(() => window.__fake.state.global.activeQuarnId), 'beta');
    // The last project's next is the first one again.
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 3);
    assert.deepEqual((await calls(page, 'config_load_quarn')).map((c) => c.args.id), ['alpha', 'beta']);
    assert.deepEqual(await windows(page), [uuid(2), uuid(1)]);
    assert.equal(await page.locator('.empty-state').isHidden(), true);
  });

  test('the welcome view without an active project, or with one that names no project', async () => {
    for (const activeQuarnId of [null, 'missing']) {
      const page = await browser.open(twoProjects({ global: { activeQuarnId } }));
      await booted(page);
      assert.equal(await page.textContent('.empty-title'), 'Welcome to Quarn Term');
      assert.equal(await page.textContent('.empty-subtitle'), 'To begin, add a project — a working directory for your terminals and files.');
      assert.deepEqual(await page.locator('.empty-btn').allTextContents(), ['Add Project']);
      assert.equal(await page.locator('.empty-card > svg.icon.empty-icon').getAttribute('width'), '40');
      assert.deepEqual(await calls(page, 'config_load_quarn'), []);
      await page.close();
    }
  });

  test('"Add Project" adds the chosen folder and shows its empty wing', async () => {
    const init = twoProjects({ global: { activeQuarnId: null }, openAnswer: '/home/u/new-thing/' });
    init.files.local['/home/u/new-thing/'] = 'dir';
    const page = await browser.open(init);
    await booted(page);
    await page.click('.empty-btn');
    // The project dialog offers the folder's name; saving it adds the project.
    await page.waitForSelector('.modal.feather-dialog');
    assert.equal(await page.inputValue('.modal-input >> nth=0'), 'new-thing');
    await page.click('.modal-btn-primary');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 1);
    assert.deepEqual((await calls(page, 'config_add_quarn')).map((c) => c.args), [{ path: '/home/u/new-thing/', name: 'new-thing' }]);
    assert.equal(await page.textContent('.empty-title'), 'new-thing : main');
    assert.deepEqual(await page.locator('.empty-btn').allTextContents(), ['New Terminal', 'Open Files']);
  });

  test('the empty wing shows the project, its icon and colour, and the wing', async () => {
    const init = twoProjects({ global: { activeQuarnId: 'beta' } });
    Object.assign(init.projects[1], { icon: 'rocket', color: '#FA5252' });
    init.projects[1].wings[0].name = '';
    const page = await browser.open(init);
    await booted(page);
    assert.equal(await page.textContent('.empty-title'), 'Beta');
    assert.equal(await page.textContent('.empty-subtitle'), 'This wing is empty. Open a terminal or browse files to get started.');
    const tint = await page.evaluate(() => document.querySelector('.empty-icon').style.getPropertyValue('--icon-color'));
    assert.equal(tint, '#FA5252');
    await page.click('.empty-btn >> text=New Terminal');
    await until(page, () => document.querySelectorAll('.term-window').length === 1);
    assert.equal(await page.locator('.empty-state').isHidden(), true);
  });

  test('an unknown project icon falls back to the folder icon', async () => {
    const init = twoProjects({ global: { activeQuarnId: 'beta' } });
    init.projects[1].icon = 'no-such-icon';
    const page = await browser.open(init);
    await booted(page);
    assert.equal(await page.textContent('.empty-title'), 'Beta : C');
    assert.deepEqual(page.errors, []);
  });

  test('a missing project folder is warned about once per project while the page runs', async () => {
    const init = twoProjects();
    delete init.files.local['/home/u/alpha'];
    init.files.local['/home/u/beta'] = 'not a folder';
    const page = await browser.open(init);
    await booted(page);
    const messages = () => page.evaluate(() => window.__fake.state.dialogs.filter((d) => d.kind === 'message').map((d) => d.args));
    assert.deepEqual(await messages(), [{
      message: 'The folder for "Alpha" no longer exists:\n\n/home/u/alpha\n\nTerminals will open in your home directory until the project is re-added at its current location.',
      title: 'Project folder missing',
      kind: 'warning',
      buttons: { ok: 'OK' },
    }]);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.state.dialogs.length === 2);
    await page.keyboard.press('Control+Shift+ArrowUp');
    await until(page, () => window.__fake.calls('config_set_active_quarn').length === 2);
    await page.clock.runFor(100);
    assert.deepEqual((await messages()).map((m) => m.message.split('\n')[0]), ['The folder for "Alpha" no longer exists:', 'The folder for "Beta" no longer exists:']);
  });

  test('a project that cannot be read is reported, the shown one stays, and a later try reads it again', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    await page.evaluate(() => (window.__fake.state.fail.config_load_quarn = 'expected `,` or `}` at line 3 column 1'));
    await page.keyboard.press('Control+Shift+ArrowDown');
    const message = await until(page, () => window.__fake.state.dialogs.find((d) => d.kind === 'message')?.args);
    assert.deepEqual([message.title, message.message, message.kind], ['Could not open the project', 'expected `,` or `}` at line 3 column 1', 'error']);
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    assert.deepEqual(await windows(page), [uuid(2), uuid(1)]);
    await page.evaluate(() => delete window.__fake.state.fail.config_load_quarn);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 3);
    assert.equal(await page.textContent('.empty-title'), 'Beta : C');
    assert.deepEqual((await calls(page, 'config_load_quarn')).map((c) => c.args.id), ['alpha', 'beta', 'beta']);
    assert.deepEqual(page.errors, []);
  });

  test('names, paths and errors from outside reach the page as text, never as markup', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">Evil';
    const init = twoProjects({ global: { activeQuarnId: 'beta' } });
    init.projects[1].name = evil;
    init.projects[1].wings[0].name = '<b id="wing-markup">w</b>';
    init.projects[0].name = '<script>window.__pwned=2</script>';
    init.projects[0].wings[0].feathers[0].name = '<img src=y onerror="window.__pwned=3">';
    const page = await browser.open(init);
    await booted(page);
    assert.equal(await page.textContent('.empty-title'), `${evil} : <b id="wing-markup">w</b>`);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    const titles = await page.locator('.term-title').allTextContents();
    assert.deepEqual(titles.map((t) => t.replace(/ \[\d+x\d+\]$/, '')), ['zsh #1', '<img src=y onerror="window.__pwned=3">']);
    await page.clock.runFor(100);
    const found = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      injected: document.querySelectorAll('img, b#wing-markup, #canvas script').length,
    }));
    assert.deepEqual(found, { pwned: null, injected: 0 });
  });
});
