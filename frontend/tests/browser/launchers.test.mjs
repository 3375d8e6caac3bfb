import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

const DEFAULT_IDS = ['default-term', 'default-ssh', 'default-claude', 'default-codex', 'default-opencode', 'default-files', 'default-web'];
const NODES = { nodes: [{ id: 'n1', name: 'build-box', kind: 'remote' }, { id: 'n2', name: 'gpu-rig', kind: 'remote' }] };

// Alpha with the given launchers (none: the defaults) and an empty wing; Beta beside it.
function withLaunchers(launchers, extra = {}) {
  return twoProjects({
    global: { activeQuarnId: 'alpha', sidebarCollapsed: false, railCollapsed: false },
    projects: [
      project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [] }, { id: 'wb', name: 'B', feathers: [] }], { launchers }),
      project('beta', 'Beta', [{ id: 'wc', name: 'C', feathers: [] }], { launchers: [{ id: 'b1', kind: 'term', label: 'Bee', icon: 'terminal', color: '#FA5252', order: 0 }] }),
    ],
    ...extra,
  });
}

const railIds = (page) => page.evaluate(() => [...document.querySelectorAll('.rail-item')].map((b) => b.dataset.templateId));
const railLabels = (page) => page.evaluate(() => [...document.querySelectorAll('.rail-item-label')].map((l) => l.firstChild?.textContent ?? ''));
const stored = (page, id = 'alpha') => page.evaluate((p) => window.__fake.project(p).launchers, id);
const lastSaved = async (page) => (await calls(page, 'config_save_launchers')).at(-1).args;
const menu = async (page, id, item) => {
  await page.click(`.rail-item[data-template-id="${id}"]`, { button: 'right' });
  await page.click(`.wing-bar-context-menu .wing-menu-item:text-is("${item}")`);
};
const activeColor = (page) => page.getAttribute('.fd-color.is-active', 'title');
const activeIcon = (page) => page.getAttribute('.fd-icon-btn.is-active', 'title');
const spawns = (page) => page.evaluate(() => window.__fake.calls('pty_spawn').map((c) => c.args));

async function newFeatherDialog(page) {
  await page.click('.rail-add-btn');
  await page.waitForSelector('.modal.feather-dialog');
}

describe('launchers', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('a project without launchers gets the seven defaults, stored at once and again after all are deleted', async () => {
    const page = await browser.open(withLaunchers([]));
    await booted(page);
    assert.deepEqual(await railIds(page), DEFAULT_IDS);
    assert.deepEqual(await railLabels(page), ['Term', 'SSH', 'Claude', 'Codex', 'OpenCode', 'Files', 'Web']);
    assert.deepEqual((await stored(page)).map((l) => l.id), DEFAULT_IDS);
    assert.deepEqual((await stored(page))[2], {
      id: 'default-claude', kind: 'ai-term', label: 'Claude', icon: 'sparkles', color: '#7C5CFF', order: 2, agent: 'claude', command: 'claude --permission-mode auto',
    });
    for (const id of DEFAULT_IDS) await menu(page, id, 'Delete');
    assert.deepEqual(await railIds(page), []);
    assert.deepEqual(await stored(page), [], 'no confirmation is asked');
    const again = await browser.open(withLaunchers([]));
    await booted(again);
    assert.deepEqual(await railIds(again), DEFAULT_IDS);
  });

  test('the new-feather dialog: kinds and agents fill label, command, icon, colour and env hints', async () => {
    const page = await browser.open(withLaunchers([]));
    await booted(page);
    await newFeatherDialog(page);
    assert.equal(await page.textContent('.feather-dialog .modal-title'), 'New feather');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.fd-kind')].map((b) => [b.textContent, b.title])),
      [['Term', 'Term'], ['AI', 'AI'], ['SSH', 'SSH'], ['Files', 'Files'], ['Web', 'Web']]);
    assert.equal(await page.textContent('.fd-kind.is-active'), 'Term');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), '');
    assert.equal(await page.isDisabled('.feather-dialog .modal-btn-primary'), true);
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.feather-dialog .modal-input')), true);
    assert.equal(await page.isHidden('.fd-field:has(> .fd-select:not(.fd-params .fd-select))'), true, 'no node configured: no Node field');
    assert.equal(await page.getAttribute('.fd-params .modal-input >> nth=0', 'placeholder'), '(interactive shell)');
    assert.equal(await page.getAttribute('.fd-params .dp-input-row .modal-input', 'placeholder'), '/home/u/alpha');

    await page.click('.fd-kind[data-kind="ai-term"]');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), 'AI');
    assert.equal(await page.inputValue('.fd-params input.modal-input >> nth=0'), 'claude');
    assert.equal(await activeIcon(page), 'sparkles');
    assert.equal(await activeColor(page), 'Indigo');
    assert.equal(await page.isDisabled('.feather-dialog .modal-btn-primary'), false);
    await page.selectOption('.fd-params .fd-select', 'codex');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), 'Codex');
    assert.equal(await page.inputValue('.fd-params input.modal-input >> nth=0'), 'codex');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.fd-env-row')].map((r) => [r.querySelector('.fd-env-key').value, r.querySelector('.fd-env-value').value])), [['OPENAI_API_KEY', '']]);
    assert.equal(await activeColor(page), 'Indigo', 'Codex green is no swatch, so the colour stays');
    await page.click('.fd-kind[data-kind="ai-term"]');
    assert.equal(await page.inputValue('.fd-params input.modal-input >> nth=0'), 'codex', 'the current kind does nothing');
    await page.click('.fd-kind[data-kind="files"]');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), 'Files');
    assert.equal(await activeIcon(page), 'folderTree');
    await page.click('.modal-btn:text-is("Cancel")');
    await until(page, () => !document.querySelector('.feather-dialog'));
    assert.equal((await calls(page, 'config_save_launchers')).length, 1, 'only the defaults were stored');
  });

  test('a typed label survives kind changes; Web needs a URL and SSH a target', async () => {
    const page = await browser.open(withLaunchers([]));
    await booted(page);
    await newFeatherDialog(page);
    const save = '.feather-dialog .modal-btn-primary';
    await page.fill('.feather-dialog .modal-input >> nth=0', 'Mine');
    await page.click('.fd-kind[data-kind="browser"]');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), 'Mine');
    assert.equal(await page.isDisabled(save), true);
    await page.fill('.fd-params input', '  ');
    assert.equal(await page.isDisabled(save), true);
    await page.fill('.fd-params input', 'localhost:3000');
    assert.equal(await page.isDisabled(save), false);
    await page.click('.fd-kind[data-kind="ssh"]');
    assert.equal(await page.getAttribute('.fd-params input', 'placeholder'), 'user@host');
    assert.equal(await page.isDisabled(save), true, 'the URL typed before is dropped with its kind');
    await page.fill('.fd-params input', 'bob@box');
    await page.fill('.feather-dialog .modal-input >> nth=0', ' ');
    assert.equal(await page.isDisabled(save), true);
    await page.click('.fd-kind[data-kind="files"]');
    assert.equal(await page.inputValue('.feather-dialog .modal-input >> nth=0'), 'Files', 'a cleared label is filled again');
    await page.click('.fd-kind[data-kind="ssh"]');
    await page.fill('.fd-params input', 'bob@box');
    await page.keyboard.press('Enter');
    await until(page, () => window.__fake.calls('config_save_launchers').length === 2);
    const saved = (await lastSaved(page)).launchers.at(-1);
    assert.deepEqual(saved, { id: saved.id, kind: 'ssh', label: 'SSH', icon: 'server', color: '#F5A623', order: 7, sshTarget: 'bob@box' });
    assert.deepEqual((await railIds(page)).at(-1), saved.id);
  });

  test('environment rows save as shell names only, the last of a name winning', async () => {
    const page = await browser.open(withLaunchers([]));
    await booted(page);
    await newFeatherDialog(page);
    await page.fill('.feather-dialog .modal-input >> nth=0', 'Envy');
    for (const [k, v] of [['1X', 'a'], ['  PATH ', 'b'], ['PATH', 'c'], ['', '']]) {
      await page.click('.fd-env-add');
      await page.fill('.fd-env-row:last-child .fd-env-key', k);
      await page.fill('.fd-env-row:last-child .fd-env-value', v);
    }
    await page.click('.fd-env-add');
    await page.fill('.fd-env-row:last-child .fd-env-key', 'GONE');
    await page.click('.fd-env-row:last-child .fd-env-remove');
    assert.equal(await page.locator('.fd-env-row').count(), 4);
    await page.click('.fd-kind[data-kind="ai-term"]');
    await page.click('.fd-kind[data-kind="term"]');
    assert.equal(await page.locator('.fd-env-row').count(), 4, 'rows survive kind changes');
    await page.click('.feather-dialog .modal-btn-primary');
    await until(page, () => window.__fake.calls('config_save_launchers').length === 2);
    const saved = (await lastSaved(page)).launchers.at(-1);
    assert.deepEqual(saved.env, { PATH: 'c' });
    assert.equal('command' in saved || 'cwd' in saved || 'nodeId' in saved, false, 'empty values are left out');
  });

  test('a launcher starts a terminal whose start-up line hands the program its environment as text', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'quarn-launch-'));
    const marker = join(dir, 'ran');
    try {
      const value = `it's "quoted" $(touch ${marker}) \`touch ${marker}\` $HOME \\ end \\'(touch ${marker})\\' (touch ${marker}) a\\`;
      const launcher = { id: 'env', kind: 'term', label: 'Env', icon: 'terminal', color: '#FA5252', order: 0, command: 'printenv SECRET', env: { SECRET: value } };
      const page = await browser.open(withLaunchers([launcher]));
      await booted(page);
      await page.click('.rail-item[data-template-id="env"]');
      await until(page, () => window.__fake.calls('pty_spawn').length === 1);
      const [spawn] = await spawns(page);
      assert.equal(spawn.kind, 'term');
      assert.equal(spawn.cwd, '/home/u/alpha');
      assert.equal(spawn.quarnId, 'alpha');
      assert.ok(spawn.execCmd.endsWith('\r'));
      // The line as each shell reads it, started as the daemon starts it.
      for (const shell of ['sh', 'bash', 'dash', 'zsh', 'fish'].map((name) => `/usr/bin/${name}`).filter(existsSync)) {
        const out = execFileSync(shell, ['-ilc', spawn.execCmd.slice(0, -1)], { encoding: 'utf8', cwd: dir, env: { PATH: process.env.PATH, HOME: dir } });
        assert.equal(out, `${value}\n`, shell);
        assert.equal(existsSync(marker), false, `nothing in the value ran in ${shell}`);
      }
      await until(page, () => [...document.querySelectorAll('.rail-feather-label')].some((l) => l.textContent === 'Env'));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('ssh targets: the default SSH launcher asks for one first; "@host" and a bare host have no user', async () => {
    const launchers = [
      { id: 'default-ssh', kind: 'ssh', label: 'SSH', icon: 'server', color: '#FFB454', order: 0 },
      { id: 'at', kind: 'ssh', label: 'At', icon: 'server', color: '#FFB454', order: 1, sshTarget: ' @h2 ' },
      { id: 'bare', kind: 'ssh', label: 'Bare', icon: 'server', color: '#FFB454', order: 2, sshTarget: 'h3' },
    ];
    const page = await browser.open(withLaunchers(launchers));
    await booted(page);
    await page.click('.rail-item[data-template-id="default-ssh"]');
    await page.waitForSelector('.modal.feather-dialog');
    assert.equal(await page.textContent('.feather-dialog .modal-title'), 'Edit feather');
    assert.equal(await page.isDisabled('.feather-dialog .modal-btn-primary'), true);
    await page.fill('.fd-params input', 'alice@example.org');
    await page.click('.feather-dialog .modal-btn-primary');
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    assert.equal((await stored(page)).find((l) => l.id === 'default-ssh').sshTarget, 'alice@example.org');
    await page.click('.rail-item[data-template-id="at"]');
    await until(page, () => window.__fake.calls('pty_spawn').length === 2);
    await page.click('.rail-item[data-template-id="bare"]');
    await until(page, () => window.__fake.calls('pty_spawn').length === 3);
    assert.deepEqual((await spawns(page)).map((s) => [s.kind, s.sshUser, s.sshHost]), [['ssh', 'alice', 'example.org'], ['ssh', null, 'h2'], ['ssh', null, 'h3']]);

    // A target that ssh would read as an option opens nothing and says so.
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    await menu(page, 'at', 'Edit');
    await page.fill('.fd-params input', '-oProxyCommand=touch /tmp/owned@h2');
    await page.click('.feather-dialog .modal-btn-primary');
    await until(page, () => !document.querySelector('.feather-dialog'));
    await page.click('.rail-item[data-template-id="at"]');
    await until(page, () => document.querySelector('.toast-host .toast'));
    assert.equal(await page.textContent('.toast-host .toast'), 'SSH target refused: a user or host may not begin with "-".');
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_spawn').length), 3, 'no terminal opened');

    // Cancelled: nothing opens.
    await menu(page, 'default-ssh', 'Edit');
    await page.fill('.fd-params input', '');
    await page.click('.feather-dialog .modal-btn-primary', { force: true });
    assert.equal(await page.isVisible('.feather-dialog'), true, 'a disabled Save keeps the dialog');
    await page.keyboard.press('Escape');
    await until(page, () => !document.querySelector('.feather-dialog'));
    assert.equal((await stored(page)).find((l) => l.id === 'default-ssh').sshTarget, 'alice@example.org');
  });

  test('a launcher whose environment holds a value that is not a text opens nothing and says so', async () => {
    const launcher = { id: 'bad', kind: 'term', label: 'Bad env', icon: 'terminal', color: '#FA5252', order: 0, command: 'printenv A', env: { A: 5 } };
    const page = await browser.open(withLaunchers([launcher]));
    await booted(page);
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    await page.click('.rail-item[data-template-id="bad"]');
    await until(page, () => document.querySelector('.toast-host .toast'));
    assert.equal(await page.textContent('.toast-host .toast'), 'Launcher "Bad env" was not opened: its environment must map names to texts.');
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_spawn').length), 0);
  });

  test('a launcher whose value or ssh target holds a control character opens nothing and says so', async () => {
    const launchers = [
      { id: 'env', kind: 'term', label: 'Env', icon: 'terminal', color: '#FA5252', order: 0, command: 'printenv A', env: { A: 'keep\x15gone' } },
      { id: 'ssh', kind: 'ssh', label: 'Box', icon: 'server', color: '#FFB454', order: 1, sshTarget: 'me@h\x0bx' },
    ];
    const text = 'The start-up command was not run: a value or ssh target holds a control character, which would act as a key where the line is typed.';
    for (const id of ['env', 'ssh']) {
      const page = await browser.open(withLaunchers(launchers));
      await booted(page);
      await page.addStyleTag({ content: '.toast { transition: none !important; }' });
      await page.click(`.rail-item[data-template-id="${id}"]`);
      await until(page, () => document.querySelector('.toast-host .toast'));
      assert.equal(await page.textContent('.toast-host .toast'), text, id);
      assert.equal(await page.evaluate(() => window.__fake.calls('pty_spawn').length), 0, id);
    }
  });

  test('a saved feather whose value holds a control character opens its shell without the line and says so', async () => {
    const saved = feather(uuid(9), 1, { kind: 'term', name: 'env', command: 'printenv A', env: { A: 'x\ntouch /tmp/m' } });
    const page = await browser.open(twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [saved] }])] }));
    await until(page, () => document.querySelector('.toast-host .toast'));
    assert.match(await page.textContent('.toast-host .toast'), /holds a control character/);
    await booted(page);
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    assert.equal((await spawns(page))[0].execCmd, null);
  });

  test('variables whose names are not shell names are left out of the start-up line, and a notice says which', async () => {
    const env = { 'A-B': 'x', GOOD: 'y', '1X': 'z', 'C;touch /tmp/m': 'w' };
    const launcher = { id: 'env', kind: 'term', label: 'Env', icon: 'terminal', color: '#FA5252', order: 0, command: 'printenv GOOD', env };
    const saved = feather(uuid(9), 1, { kind: 'term', name: 'env', command: 'printenv GOOD', env });
    const text = 'The start-up command runs without "A-B", "1X", "C;touch /tmp/m": a variable name holds only letters, digits and "_", and does not begin with a digit.';
    for (const from of ['launcher', 'saved feather']) {
      const init = from === 'launcher'
        ? withLaunchers([launcher])
        : twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [saved] }])] });
      const page = await browser.open(init);
      if (from === 'launcher') {
        await booted(page);
        await page.click('.rail-item[data-template-id="env"]');
      }
      await until(page, () => window.__fake.calls('pty_spawn').length === 1);
      await until(page, () => document.querySelector('.toast-host .toast'));
      assert.equal(await page.textContent('.toast-host .toast'), text, from);
      assert.equal((await spawns(page))[0].execCmd, "exec env GOOD='y' printenv GOOD\r", from);
    }
  });

  test('a saved ssh feather whose target is refused says so when it opens', async () => {
    const refused = feather(uuid(9), 1, { kind: 'ssh', name: 'ssh', sshHost: '-oProxyCommand=touch /tmp/owned' });
    const page = await browser.open(twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [refused] }])] }));
    // The feather opens while the page boots; its notice is up before the boot's clock runs on.
    await until(page, () => document.querySelector('.toast-host .toast'));
    assert.equal(await page.textContent('.toast-host .toast'), 'SSH target refused: a user or host may not begin with "-".');
    await booted(page);
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    assert.equal((await spawns(page))[0].execCmd, null);
  });

  test('a shell whose quoting is not known gets no start-up line, and a notice says so', async () => {
    const launcher = { id: 'env', kind: 'term', label: 'Env', icon: 'terminal', color: '#FA5252', order: 0, command: 'printenv A', env: { A: 'x' } };
    const page = await browser.open({ ...withLaunchers([launcher]), shellKind: 'other' });
    await booted(page);
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    await page.click('.rail-item[data-template-id="env"]');
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    assert.equal((await spawns(page))[0].execCmd, null);
    await until(page, () => document.querySelector('.toast-host .toast'));
    assert.equal(await page.textContent('.toast-host .toast'),
      "The start-up command was not run: the terminal's shell quotes text in a way Quarn does not know.");
  });

  test('files and web launchers open their feathers where the launcher says', async () => {
    const launchers = [
      { id: 'f', kind: 'files', label: 'Code', icon: 'folderTree', color: '#51CF66', order: 0 },
      { id: 'w', kind: 'browser', label: 'Docs', icon: 'globe', color: '#4DABF7', order: 1, url: 'https://example.test/docs' },
    ];
    const page = await browser.open(withLaunchers(launchers));
    await booted(page);
    await page.click('.rail-item[data-template-id="f"]');
    await page.click('.rail-item[data-template-id="w"]');
    await until(page, () => document.querySelectorAll('.rail-feather').length === 2);
    await page.clock.runFor(500);
    const saved = await page.evaluate(() => window.__fake.project('alpha').wings[0].feathers.map((f) => [f.kind, f.path ?? f.url]));
    assert.deepEqual(saved, [['files', '/home/u/alpha'], ['browser', 'https://example.test/docs']]);
  });

  test('rail menu: duplicate, copy and paste into another project, edit, and a removed node', async () => {
    const launchers = [
      { id: 'c', kind: 'ai-term', label: 'Claude', icon: 'sparkles', color: '#7C5CFF', order: 0, agent: 'claude', command: 'claude', extra: { kept: true } },
      { id: 'r', kind: 'term', label: 'Remote', icon: 'terminal', color: '#FA5252', order: 1, nodeId: 'gone-node' },
    ];
    const page = await browser.open(withLaunchers(launchers, { nodes: NODES }));
    await booted(page);
    // The rail lies along the right edge; its menu stays inside the window.
    await page.click('.rail-item[data-template-id="c"]', { button: 'right', position: { x: 150, y: 10 } });
    const box = await page.locator('.wing-bar-context-menu').boundingBox();
    assert.ok(box.x + box.width <= 1280 - 8 && box.x > 1000, `menu at ${box.x}+${box.width}`);
    await page.clock.runFor(10);
    await page.mouse.click(600, 700);
    await until(page, () => !document.querySelector('.wing-bar-context-menu'));
    await menu(page, 'c', 'Duplicate');
    await until(page, () => document.querySelectorAll('.rail-item').length === 3);
    assert.deepEqual(await railLabels(page), ['Claude', 'Remote', 'Claude copy']);
    const dup = (await stored(page))[2];
    assert.notEqual(dup.id, 'c');
    assert.deepEqual({ ...dup, id: 'c' }, { ...launchers[0], label: 'Claude copy', order: 2 }, 'every key of the source is kept');

    await menu(page, 'r', 'Edit');
    await page.waitForSelector('.modal.feather-dialog');
    assert.equal(await page.inputValue('.feather-dialog > .fd-field > .fd-select'), 'gone-node');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.feather-dialog > .fd-field > .fd-select option')].map((o) => o.textContent)),
      ['Local (default)', 'build-box', 'gpu-rig', '(removed node)']);
    await page.fill('.feather-dialog .modal-input >> nth=0', 'Remote two');
    await page.click('.feather-dialog .modal-btn-primary');
    await until(page, () => document.querySelectorAll('.rail-item-label')[1]?.firstChild?.textContent === 'Remote two');
    assert.deepEqual((await stored(page))[1], { id: 'r', kind: 'term', label: 'Remote two', icon: 'terminal', color: '#FA5252', order: 1, nodeId: 'gone-node' });

    await menu(page, 'c', 'Copy');
    await page.click('.project-row[data-quarn-id="beta"]');
    await until(page, () => document.querySelector('.rail-item')?.dataset.templateId === 'b1');
    await page.click('.rail-item[data-template-id="b1"]', { button: 'right' });
    assert.equal(await page.evaluate(() => document.querySelector('.wing-menu-item:nth-child(4)').classList.contains('is-disabled')), false);
    await page.click('.wing-bar-context-menu .wing-menu-item:text-is("Paste")');
    await until(page, () => document.querySelectorAll('.rail-item').length === 2);
    assert.deepEqual(await railLabels(page), ['Bee', 'Claude']);
    const pasted = (await stored(page, 'beta'))[1];
    assert.notEqual(pasted.id, 'c');
    assert.equal(pasted.order, 1);
    assert.equal((await stored(page)).length, 3, 'the source project is unchanged');
  });

  test('a launcher change whose save fails stays and says nothing; a duplicate without a fresh id says why', async () => {
    const launchers = ['a', 'b'].map((id, order) => ({ id, kind: 'term', label: id.toUpperCase(), icon: 'terminal', color: '#FA5252', order }));
    const page = await browser.open(withLaunchers(launchers, { fail: { config_save_launchers: 'quarn not loaded' } }));
    await booted(page);
    const dropped = page.waitForEvent('console', (m) => m.text().startsWith('failure ignored'));
    await menu(page, 'b', 'Delete');
    assert.equal((await dropped).text(), 'failure ignored (a failed save of the launchers is not reported; the list stays as changed): quarn not loaded');
    assert.deepEqual(await railIds(page), ['a']);
    assert.equal(await page.locator('.toast').count(), 0);

    await page.evaluate(() => (window.__fake.state.fail.new_uuid_v7 = 'no fresh id today'));
    await menu(page, 'a', 'Duplicate');
    await until(page, () => document.querySelector('.toast')?.textContent === 'no fresh id today');
    assert.deepEqual(await railIds(page), ['a']);
  });

  test('dragging the third launcher above the first stores the new order and launches nothing', async () => {
    const launchers = ['a', 'b', 'c'].map((id, order) => ({ id, kind: 'term', label: id.toUpperCase(), icon: 'terminal', color: '#FA5252', order }));
    const page = await browser.open(withLaunchers(launchers));
    await booted(page);
    const first = await page.locator('.rail-item[data-template-id="a"]').boundingBox();
    const third = await page.locator('.rail-item[data-template-id="c"]').boundingBox();
    const x = third.x + third.width / 3;
    await page.mouse.move(x, third.y + third.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, third.y - 10);
    await page.mouse.move(x, first.y + 3);
    await page.mouse.up();
    await until(page, () => window.__fake.calls('config_save_launchers').length === 1);
    assert.deepEqual((await stored(page)).map((l) => [l.id, l.order]), [['c', 0], ['a', 1], ['b', 2]]);
    assert.deepEqual(await railIds(page), ['c', 'a', 'b']);
    assert.equal((await calls(page, 'pty_spawn')).length, 0);
  });

  test('a node running another engine refuses the launch with its warning; a node without state goes on', async () => {
    const launchers = [
      { id: 'old', kind: 'term', label: 'Old', icon: 'terminal', color: '#FA5252', order: 0, nodeId: 'n2' },
      { id: 'fresh', kind: 'term', label: 'Fresh', icon: 'terminal', color: '#FA5252', order: 1, nodeId: 'n1' },
    ];
    const init = withLaunchers(launchers, { nodes: NODES, daemon: { required: '0.1.31' } });
    const page = await browser.open(init);
    await booted(page);
    await page.evaluate(() => window.__fake.emit('node:state', { nodeId: 'n2', status: 'versionMismatch', lastSeen: null, daemonVersion: '0.1.29', system: null }));
    await page.click('.rail-item[data-template-id="old"]');
    await until(page, () => window.__fake.state.dialogs.some((d) => d.kind === 'message'));
    const msg = await page.evaluate(() => window.__fake.state.dialogs.find((d) => d.kind === 'message').args);
    assert.equal(msg.title, 'Node needs redeploy');
    assert.equal(msg.kind, 'warning');
    assert.equal(msg.message, 'Node "gpu-rig" is running engine v0.1.29, which doesn\'t match this app\'s engine. Redeploy quarnd v0.1.31 on the node to launch new feathers here — feathers already running on it keep going.');
    await page.click('.rail-item[data-template-id="fresh"]');
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    assert.equal((await spawns(page))[0].nodeId, 'n1');
    // Offline: the launcher is shown down and a click does nothing.
    await page.evaluate(() => window.__fake.emit('node:state', { nodeId: 'n1', status: 'offline', lastSeen: null, daemonVersion: null, system: null }));
    await until(page, () => document.querySelector('.rail-item[data-template-id="fresh"]').classList.contains('is-node-down'));
    assert.equal(await page.getAttribute('.rail-item[data-template-id="fresh"]', 'title'), 'build-box is offline');
    await page.click('.rail-item[data-template-id="fresh"]');
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'pty_spawn')).length, 1);
    // The opened feather's title bar follows its node's state.
    const nodeIcon = '.term-window .term-node-icon';
    assert.equal(await page.getAttribute(nodeIcon, 'title'), 'Runs on build-box — offline');
    for (const status of ['online', 'versionMismatch']) {
      await page.evaluate((st) => window.__fake.emit('node:state', { nodeId: 'n1', status: st, lastSeen: null, daemonVersion: null, system: null }), status);
      await until(page, () => !document.querySelector('.rail-item[data-template-id="fresh"]').classList.contains('is-node-down'));
      assert.equal(await page.getAttribute('.rail-item[data-template-id="fresh"]', 'title'), null);
      assert.equal(await page.getAttribute(nodeIcon, 'title'), `Runs on build-box — ${status}`);
      await page.evaluate(() => window.__fake.emit('node:state', { nodeId: 'n1', status: 'offline', lastSeen: null, daemonVersion: null, system: null }));
      await until(page, () => document.querySelector('.rail-item[data-template-id="fresh"]').classList.contains('is-node-down'));
    }
  });
});
