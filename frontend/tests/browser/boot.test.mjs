import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, callNames, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

describe('boot', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('shows the window, loads the configuration and opens the active project in order', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    // The first call of each command, in order: the update check, the engine
    // and the nodes are followed before the configuration is read, and the
    // node list is read before a project opens. The daemon poll repeats
    // daemon_sessions later.
    const names = [...new Set((await callNames(page)).filter((n) => !n.startsWith('plugin:event')))];
    const order = [
      'plugin:window|show', 'plugin:window|set_focus', 'term_shell_kind', 'plugin:window|title', 'update_check',
      'daemon_version_info', 'node_states', 'daemon_sessions', 'config_init', 'config_list_quarnes', 'config_list_nodes',
      'config_load_quarn', 'plugin:fs|stat',
    ];
    assert.deepEqual(names.filter((n) => order.includes(n)), order);
    assert.equal(await page.textContent('#brand-version'), 'v0.1.31');
    assert.equal(await page.textContent('#brand-name'), 'Quarn');
    assert.equal(await page.getAttribute('#arrange', 'title'), 'Tidy');
    assert.equal(await page.getAttribute('#settings', 'title'), 'Settings');
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').classList.contains('is-collapsed')), false);
    assert.equal(await page.evaluate(() => document.getElementById('action-rail').classList.contains('is-collapsed')), true);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.consoleLines.filter((l) => /Content Security Policy|Failed to load/.test(l)), []);
    // The page font is declared under the one family name the page uses, and loads.
    assert.equal(await page.evaluate(() => document.fonts.check('13px "JetBrainsMono Nerd Font"')), true);
  });

  test('a terminal restored on a configured node shows the node\'s name from the start', async () => {
    const remote = feather(uuid(7), 1, { nodeId: 'n1' });
    const page = await browser.open({
      ...twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [remote] }])] }),
      nodes: { nodes: [{ id: 'n1', name: 'buildbox', kind: 'remote' }] },
      // The node is not reached: the terminal keeps its connecting overlay.
      pty: { spawnSilent: true },
    });
    await until(page, () => document.querySelector('.term-connecting-label'));
    const shown = await page.evaluate(() => ({
      name: document.querySelector('.term-node-name').textContent,
      tip: document.querySelector('.term-node-icon').title,
      overlay: document.querySelector('.term-connecting-label').textContent,
    }));
    assert.deepEqual(shown, { name: 'buildbox', tip: 'Runs on buildbox', overlay: 'connecting · buildbox' });
  });

  test('the splash stays until 3,299 ms after the start, then fades and goes', async () => {
    const page = await browser.open(twoProjects());
    // The CSS fade ends on real time, the test's clock is fake: without the
    // transition the splash goes on its fall-back timer, which the test moves,
    // and cannot be gone already when the test looks for its hiding class.
    await page.addStyleTag({ content: '#splash { transition: none !important; }' });
    await until(page, () => window.__fake.calls('config_set_active_wing').length > 0);
    assert.equal(await page.textContent('.splash-version'), 'v0.1.31');
    const started = await page.evaluate(() => window.__fake.calls('plugin:window|show')[0].at);
    const now = await page.evaluate(() => performance.now());
    await page.clock.runFor(Math.floor(started + 3299 - now) - 2);
    assert.equal(await page.evaluate(() => document.getElementById('splash').classList.contains('is-hiding')), false);
    await page.clock.runFor(4);
    assert.equal(await page.evaluate(() => document.getElementById('splash').classList.contains('is-hiding')), true);
    await page.clock.runFor(400);
    await until(page, () => !document.getElementById('splash'));
  });

  test('the product mark and the word sway as one group, each with its own entrance', async () => {
    const page = await browser.open(twoProjects());
    const names = await page.evaluate(() =>
      ['.splash-mark', '.splash-owl-wrap', '.splash-owl', '.splash-word span'].map((sel) => getComputedStyle(document.querySelector(sel)).animationName),
    );
    assert.deepEqual(names, ['splash-sway', 'splash-in', 'splash-pulse', 'splash-rise']);
  });

  test('under a reduced-motion preference the splash shows everything at once', async () => {
    const page = await browser.open(twoProjects());
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const looks = await page.evaluate(() =>
      ['.splash-mark', '.splash-owl-wrap', '.splash-word span:last-child', '.splash-tagline', '.splash-version', '.splash-owl'].map((sel) => {
        const style = getComputedStyle(document.querySelector(sel));
        return [style.animationName, style.opacity];
      }),
    );
    assert.deepEqual(looks, Array(6).fill(['none', '1']));
  });

  test('a slow boot removes the splash as soon as the project is shown', async () => {
    const page = await browser.open(twoProjects({ hang: ['config_load_quarn'] }));
    await until(page, () => window.__fake.calls('config_load_quarn').length > 0);
    await page.clock.runFor(5000);
    assert.equal(await page.evaluate(() => document.getElementById('splash')?.classList.contains('is-hiding')), false);
  });

  test('a configuration that cannot be read does not leave the page behind the splash', async () => {
    const page = await browser.open(twoProjects({ fail: { config_init: 'expected value at line 1 column 1' } }));
    await booted(page);
    const message = await until(page, () => window.__fake.state.dialogs.find((d) => d.kind === 'message')?.args);
    assert.equal(message.message, 'expected value at line 1 column 1');
    assert.equal(await page.textContent('.empty-title'), 'Welcome to Quarn Term');
  });

  test('an active project that cannot be read at start leaves the welcome view and its error', async () => {
    const page = await browser.open(twoProjects({ fail: { config_load_quarn: 'permission denied' } }));
    await booted(page);
    const message = await until(page, () => window.__fake.state.dialogs.find((d) => d.kind === 'message')?.args);
    assert.deepEqual([message.title, message.message], ['Could not open the project', 'permission denied']);
    assert.equal(await page.textContent('.empty-title'), 'Welcome to Quarn Term');
  });

  test('a window that cannot be shown is reported on the console and the boot goes on', async () => {
    const page = await browser.open(twoProjects({ fail: { 'plugin:window|show': 'no display' } }));
    await until(page, () => window.__fake.calls('config_set_active_wing').length > 0);
    assert.ok(page.consoleLines.some((line) => line.includes('failed to show main window')), page.consoleLines.join('\n'));
  });
});
