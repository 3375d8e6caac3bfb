import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, callNames, calls, startBrowser, test, until } from './harness.mjs';
import { twoProjects, uuid } from './fixtures.mjs';

const live = (n) => ({ uuid: uuid(200 + n), shellPid: 1, kind: 'term', cwd: null, alive: true, spawnedAt: 0, quarnId: 'elsewhere', wingId: null, cpu: null, memoryBytes: null });
const QUIT_STEPS = ['config_save_wing', 'pty_list', 'plugin:dialog|message', 'plugin:window|hide', 'pty_detach', 'pty_kill_all', 'plugin:window|destroy'];
const steps = async (page) => (await callNames(page)).filter((n) => QUIT_STEPS.includes(n));
const destroyed = (page) => until(page, () => window.__fake.state.window.destroyed);
const confirmations = (page) => page.evaluate(() => window.__fake.state.dialogs.filter((d) => d.kind === 'confirm').map((d) => d.args));

describe('quit flow', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('without terminals: every shown wing is saved, nothing is asked, all is killed and the window goes', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    await page.keyboard.press('Control+Shift+ArrowDown'); // opens beta too
    await until(page, () => window.__fake.calls('config_set_active_wing').length === 2);
    await page.clock.runFor(1000);
    const before = (await calls(page, 'config_save_wing')).length;
    await page.evaluate(() => window.__fake.closeRequest());
    await destroyed(page);
    const written = (await calls(page, 'config_save_wing')).slice(before).map((c) => [c.args.id, c.args.wingId]);
    assert.deepEqual(written, [['alpha', 'wa'], ['beta', 'wc']], 'wing B was never shown and writes nothing');
    assert.deepEqual((await steps(page)).slice(-4), ['pty_list', 'plugin:window|hide', 'pty_kill_all', 'plugin:window|destroy']);
    assert.deepEqual(await confirmations(page), []);
  });

  test('open terminals are counted and confirmed; a close request meanwhile is ignored; Cancel keeps the window', async () => {
    const page = await browser.open(twoProjects({ sessions: [live(0), live(1)], inProcess: [7] }));
    await booted(page);
    await page.evaluate(() => window.__fake.closeRequest());
    await until(page, () => window.__fake.state.dialogs.some((d) => d.kind === 'confirm'));
    assert.deepEqual(await confirmations(page), [{ message: '3 terminals are still open.', title: 'Quit Quarn?', kind: 'warning', buttons: { ok: 'Quit', cancel: 'Cancel' } }]);
    await page.evaluate(() => window.__fake.closeRequest());
    await page.evaluate(() => window.__fake.emit('menu:quit'));
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'pty_list')).length, 1);
    await page.evaluate(() => window.__fake.answerDialog(false));
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => window.__fake.state.window.visible && !window.__fake.state.window.destroyed), true);
    assert.deepEqual(await calls(page, 'pty_detach'), []);

    // Asked again; "Quit" detaches only the daemon sessions.
    await page.evaluate(() => window.__fake.emit('menu:quit'));
    await until(page, () => window.__fake.state.dialogs.filter((d) => d.kind === 'confirm').length === 2);
    await page.evaluate(() => window.__fake.answerDialog(true));
    await destroyed(page);
    assert.deepEqual((await calls(page, 'pty_detach')).map((c) => c.args.ids), [[uuid(200), uuid(201)]]);
    assert.deepEqual(await calls(page, 'pty_kill_all'), []);
    assert.deepEqual((await steps(page)).slice(-3), ['plugin:window|hide', 'pty_detach', 'plugin:window|destroy']);
  });

  test('only in-process terminals: counted in the singular, then killed', async () => {
    const page = await browser.open(twoProjects({ inProcess: [3], confirmAnswers: [true] }));
    await booted(page);
    await page.evaluate(() => window.__fake.emit('menu:quit'));
    await destroyed(page);
    assert.equal((await confirmations(page))[0].message, '1 terminal is still open.');
    assert.equal((await calls(page, 'pty_kill_all')).length, 1);
    assert.deepEqual(await calls(page, 'pty_detach'), []);
  });

  test('the application still ends when the page\'s own steps fail or hang', async () => {
    const page = await browser.open(twoProjects({ fail: { config_save_wing: 'disk full', 'plugin:window|hide': 'no' }, hang: ['pty_list'] }));
    await booted(page);
    await page.evaluate(() => window.__fake.closeRequest());
    await until(page, () => window.__fake.calls('pty_list').length === 1);
    await page.clock.runFor(3100);
    await destroyed(page);
    // Without the list of terminals nothing is killed: daemon sessions outlive the window.
    assert.deepEqual(await calls(page, 'pty_kill_all'), []);
    assert.deepEqual(await calls(page, 'pty_detach'), []);
  });

  test('a window that cannot be destroyed is shown again and answers the next close request', async () => {
    const page = await browser.open(twoProjects({ fail: { 'plugin:window|destroy': 'refused' } }));
    await booted(page);
    await page.evaluate(() => window.__fake.closeRequest());
    await until(page, () => window.__fake.calls('plugin:window|destroy').length === 1);
    await until(page, () => window.__fake.state.window.visible);
    await page.evaluate(() => (delete window.__fake.state.fail['plugin:window|destroy'], window.__fake.closeRequest()));
    await destroyed(page);
    assert.equal((await calls(page, 'pty_list')).length, 2);
  });
});
