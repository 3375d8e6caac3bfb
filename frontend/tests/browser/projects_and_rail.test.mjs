import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { project, twoProjects, uuid, feather } from './fixtures.mjs';

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.project-row')].map((r) => r.dataset.quarnId));
const threeProjects = (extra = {}) =>
  twoProjects({
    projects: [
      project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [feather(uuid(1), 1), feather(uuid(2), 2)] }]),
      project('beta', 'Beta', [{ id: 'wb', name: 'B', feathers: [] }]),
      project('gamma', 'Gamma', [{ id: 'wc', name: 'C', feathers: [] }]),
    ],
    ...extra,
  });

// Presses a row and moves the pointer vertically by the given steps before releasing.
async function pointerDrag(page, selector, toY) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + (toY - y) / 2);
  await page.mouse.move(x, toY);
  await page.mouse.up();
}

describe('projects sidebar', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('rows, the active mark, and the top-bar title', async () => {
    const page = await browser.open(threeProjects());
    await booted(page);
    assert.deepEqual(await rows(page), ['alpha', 'beta', 'gamma']);
    assert.equal(await page.locator('.project-row.is-active .project-dot').count(), 1);
    assert.equal(await page.getAttribute('.project-row.is-active', 'data-quarn-id'), 'alpha');
    assert.equal(await page.textContent('#project-title .topbar-project-name'), 'Alpha');
    await page.click('.project-row[data-quarn-id="beta"]');
    await until(page, () => document.querySelector('.project-row.is-active')?.dataset.quarnId === 'beta');
    assert.equal(await page.textContent('#project-title .topbar-project-name'), 'Beta');
  });

  // The native side lists a project whose file does not parse with its
  // failure, which names the file; the others show as ever.
  test('a project whose file does not read shows beside the others with its text, says why when chosen, and can be removed', async () => {
    const broken = '/home/u/.quarn/quarnes/beta/main.json: EOF while parsing a string at line 14 column 33550';
    for (const active of ['alpha', 'beta']) {
      const init = threeProjects({ global: { activeQuarnId: active, sidebarCollapsed: false, railCollapsed: true } });
      init.projects[1].loadError = broken;
      const page = await browser.open(init);
      await booted(page);
      assert.deepEqual(await rows(page), ['alpha', 'beta', 'gamma'], active);
      const row = '.project-row[data-quarn-id="beta"]';
      assert.deepEqual(
        await page.$eval(row, (r) => [r.classList.contains('is-unreadable'), r.querySelector('.project-name-line').textContent, r.querySelector('.project-error').textContent, r.title, r.querySelector('.rail-item-edit') === null]),
        [true, 'Unreadable project', broken, broken, true],
        active,
      );
      assert.deepEqual(await page.$$eval('.project-row:not(.is-unreadable) .project-name', (ns) => ns.map((n) => n.textContent)), ['Alpha', 'Gamma'], active);
      const messages = () => page.evaluate(() => window.__fake.state.dialogs.filter((d) => d.kind === 'message').map((d) => [d.args.title, d.args.message]));
      // Shown at the start, the broken project says why and nothing opens.
      if (active === 'beta') {
        await until(page, () => window.__fake.state.dialogs.some((d) => d.kind === 'message'));
        assert.deepEqual(await messages(), [['Could not open the project', broken]]);
        assert.equal(await page.locator('.term-window').count(), 0);
        await page.click('.project-row[data-quarn-id="alpha"]');
        await until(page, () => document.querySelector('.project-row.is-active')?.dataset.quarnId === 'alpha');
      }
      const before = (await messages()).length;
      await page.click(row);
      await until(page, (n) => window.__fake.state.dialogs.filter((d) => d.kind === 'message').length > n, before);
      assert.deepEqual((await messages()).at(-1), ['Could not open the project', broken], active);
      assert.equal(await page.getAttribute('.project-row.is-active', 'data-quarn-id'), 'alpha', active);
      assert.equal(await page.textContent('#project-title .topbar-project-name'), 'Alpha', active);
      await page.hover(row);
      assert.deepEqual(await page.$$eval('.project-popover > *', (ns) => ns.map((n) => n.textContent)), ['Unreadable project', broken], active);
      await page.click(row, { button: 'right' });
      assert.deepEqual(await page.$$eval('.wing-bar-context-menu .wing-menu-item', (ns) => ns.map((n) => n.textContent)), ['Delete'], active);
      await page.close();
    }
  });

  test('pointer reorder: below the last, above the first, a short move is a click', async () => {
    const page = await browser.open(threeProjects());
    await booted(page);
    const gamma = await page.locator('.project-row[data-quarn-id="gamma"]').boundingBox();
    await pointerDrag(page, '.project-row[data-quarn-id="alpha"]', gamma.y + gamma.height - 3);
    await until(page, () => window.__fake.calls('config_reorder_quarnes').length === 1);
    assert.deepEqual((await calls(page, 'config_reorder_quarnes'))[0].args.ids, ['beta', 'gamma', 'alpha']);
    await until(page, () => document.querySelector('.project-row:last-child')?.dataset.quarnId === 'alpha');
    assert.equal((await calls(page, 'config_set_active_quarn')).length, 0, 'the click after the drag does not select');
    // Released above the first row: first.
    const first = await page.locator('.project-row').first().boundingBox();
    await pointerDrag(page, '.project-row[data-quarn-id="gamma"]', first.y - 10);
    await until(page, () => window.__fake.calls('config_reorder_quarnes').length === 2);
    assert.deepEqual((await calls(page, 'config_reorder_quarnes'))[1].args.ids, ['gamma', 'beta', 'alpha']);
    // Three pixels and back: an ordinary click that selects.
    const beta = await page.locator('.project-row[data-quarn-id="beta"]').boundingBox();
    await pointerDrag(page, '.project-row[data-quarn-id="beta"]', beta.y + beta.height / 2 + 3);
    await until(page, () => window.__fake.calls('config_set_active_quarn').length === 1);
    assert.equal((await calls(page, 'config_reorder_quarnes')).length, 2);
    // Released on itself: nothing is stored.
    await pointerDrag(page, '.project-row[data-quarn-id="alpha"]', (await page.locator('.project-row[data-quarn-id="alpha"]').boundingBox()).y + 2);
    assert.equal((await calls(page, 'config_reorder_quarnes')).length, 2);
  });

  test('adding from a folder through the dialog, and a folder that is not there', async () => {
    const init = threeProjects({ openAnswer: '/home/u/api' });
    init.files.local['/home/u/api'] = 'dir';
    const page = await browser.open(init);
    await booted(page);
    await page.click('.sidebar-add-btn');
    await page.waitForSelector('.modal.feather-dialog');
    // The dialog is handed the folder's record, so it reads as an edit of it.
    assert.equal(await page.textContent('.modal-title'), 'Edit project');
    assert.equal(await page.inputValue('.modal-input >> nth=0'), 'api');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.modal-input')[1].readOnly), true);
    await page.fill('.modal-input >> nth=0', '   ');
    assert.equal(await page.isDisabled('.modal-btn-primary'), true);
    await page.fill('.modal-input >> nth=0', ' API ');
    await page.click('.fd-icon-btn[title="rocket"]');
    await page.click('.modal-btn-primary');
    await until(page, () => document.querySelectorAll('.project-row').length === 4);
    assert.deepEqual((await calls(page, 'config_add_quarn')).map((c) => c.args), [{ path: '/home/u/api', name: 'API' }]);
    const [update] = await calls(page, 'config_update_quarn');
    assert.deepEqual(update.args, { id: update.args.id, name: 'API', icon: 'rocket', color: '#5BE0C8' });
    await until(page, () => document.querySelector('#project-title .topbar-project-name')?.textContent === 'API');

    await page.evaluate(() => (window.__fake.state.openAnswer = '/gone'));
    await page.click('.sidebar-add-btn');
    await until(page, () => window.__fake.state.dialogs.some((d) => d.kind === 'message'));
    const msg = await page.evaluate(() => window.__fake.state.dialogs.find((d) => d.kind === 'message').args);
    assert.equal(msg.title, "Can't add project");
    assert.equal(msg.message, "That folder doesn't exist or isn't readable:\n\n/gone");
  });

  test('editing a project from its pencil renames it everywhere', async () => {
    const page = await browser.open(threeProjects());
    await booted(page);
    await page.hover('.project-row[data-quarn-id="alpha"]');
    await page.click('.project-row[data-quarn-id="alpha"] .rail-item-edit');
    await page.waitForSelector('.modal.feather-dialog');
    assert.equal(await page.textContent('.modal-title'), 'Edit project');
    assert.equal(await page.inputValue('.modal-input >> nth=1'), '/home/u/alpha');
    await page.fill('.modal-input >> nth=0', 'Alpha Two');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('.project-row[data-quarn-id="alpha"] .project-name')?.textContent === 'Alpha Two');
    assert.equal((await calls(page, 'config_update_quarn'))[0].args.name, 'Alpha Two');
    assert.equal(await page.textContent('#project-title .topbar-project-name'), 'Alpha Two');
    assert.equal((await calls(page, 'config_reorder_quarnes')).length, 0, 'the pencil starts no drag');
  });

  test('deleting the active project closes its feathers first, then shows the next one', async () => {
    const page = await browser.open(threeProjects({ confirmAnswers: [true] }));
    await booted(page);
    await page.clock.runFor(500);
    const saves = (await calls(page, 'config_save_wing')).length;
    await page.click('.project-row[data-quarn-id="alpha"]', { button: 'right' });
    await page.click('.wing-bar-context-menu >> text=Delete');
    await until(page, () => window.__fake.calls('config_remove_quarn').length === 1);
    const asked = await page.evaluate(() => window.__fake.state.dialogs[0].args);
    assert.equal(asked.title, 'Remove project');
    assert.equal(asked.message, 'Remove "Alpha" from your projects?\n\nThis only removes it from the list — files on disk are kept.');
    assert.deepEqual(asked.buttons, { ok: 'Remove', cancel: 'Cancel' });
    assert.equal(await page.locator(`[data-feather-id="${uuid(1)}"]`).count(), 0);
    await until(page, () => document.querySelector('.project-row.is-active')?.dataset.quarnId === 'beta');
    assert.deepEqual(await rows(page), ['beta', 'gamma']);
    await page.clock.runFor(1000);
    assert.equal((await calls(page, 'config_save_wing')).filter((c) => c.args.id === 'alpha').length, saves, 'no late save for a removed project');
  });

  test('collapse states of the sidebar and the rail are shown and stored', async () => {
    const page = await browser.open(threeProjects());
    await booted(page);
    // Stored: sidebar open, rail collapsed.
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').classList.contains('is-collapsed')), false);
    assert.equal(await page.evaluate(() => document.getElementById('action-rail').classList.contains('is-collapsed')), true);
    await page.click('.sidebar-header .sidebar-icon-btn');
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').classList.contains('is-collapsed')), true);
    assert.equal(await page.getAttribute('.sidebar-header .sidebar-icon-btn', 'title'), 'Expand sidebar');
    await page.click('.rail-header .rail-icon-btn');
    assert.equal(await page.evaluate(() => document.getElementById('action-rail').classList.contains('is-collapsed')), false);
    assert.equal(await page.getAttribute('.rail-header .rail-icon-btn', 'title'), 'Collapse rail');
    await until(page, () => window.__fake.calls('config_set_rail_collapsed').length === 1);
    assert.deepEqual((await calls(page, 'config_set_sidebar_collapsed')).map((c) => c.args), [{ collapsed: true }]);
    assert.deepEqual((await calls(page, 'config_set_rail_collapsed')).map((c) => c.args), [{ collapsed: false }]);
    assert.deepEqual(await page.evaluate(() => [window.__fake.state.global.sidebarCollapsed, window.__fake.state.global.railCollapsed]), [true, false]);
  });
});

describe('action rail', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('the wing\'s feathers are listed; a click brings a minimised one back; launching opens one', async () => {
    const page = await browser.open(threeProjects({ global: { activeQuarnId: 'alpha', railCollapsed: false } }));
    await booted(page);
    await until(page, () => document.querySelector('.rail-list-count')?.textContent === '2');
    const titles = await page.evaluate(() => [...document.querySelectorAll('.rail-feather-label')].map((l) => l.textContent));
    assert.deepEqual(titles, ['zsh #1', 'zsh #2']);
    await page.locator(`[data-feather-id="${uuid(2)}"] .term-min`).click();
    await page.click('.rail-feather-open >> text=zsh #2');
    assert.equal(await page.locator(`[data-feather-id="${uuid(2)}"]`).evaluate((w) => w.classList.contains('is-minimized')), false);
    await page.hover('.rail-feather:has-text("zsh #1")');
    await page.click('.rail-feather:has-text("zsh #1") .rail-feather-kill');
    await until(page, () => document.querySelector('.rail-list-count')?.textContent === '1');
    await page.click('.rail-item[data-template-id="l1"]');
    await until(page, () => document.querySelector('.rail-list-count')?.textContent === '2');
    assert.equal(await page.locator('.wing-canvas:not([hidden]) .term-window').count(), 2);
    // The new feather is named after its launcher.
    assert.ok((await page.evaluate(() => [...document.querySelectorAll('.rail-feather-label')].map((l) => l.textContent))).includes('T'));
  });

  test('an empty wing says so; the launcher menu offers Paste disabled', async () => {
    const page = await browser.open(threeProjects({ global: { activeQuarnId: 'beta', railCollapsed: false } }));
    await booted(page);
    await until(page, () => document.querySelector('.rail-list-empty') !== null);
    assert.equal(await page.textContent('.rail-list-count'), '0');
    assert.equal(await page.textContent('.rail-list-empty'), 'No feathers yet');
    await page.click('.rail-item[data-template-id="l1"]', { button: 'right' });
    const items = await page.evaluate(() => [...document.querySelectorAll('.wing-bar-context-menu .wing-menu-item')].map((b) => [b.textContent, b.classList.contains('is-disabled')]));
    assert.deepEqual(items, [['Edit', false], ['Duplicate', false], ['Copy', false], ['Paste', true], ['Delete', false]]);
  });

  test('collapsed, a hovered launcher shows its card; expanded, none', async () => {
    const page = await browser.open(threeProjects());
    await booted(page);
    await page.hover('.rail-item[data-template-id="l1"]');
    assert.equal(await page.isVisible('.rail-tooltip'), true);
    assert.equal(await page.textContent('.rail-tooltip-name'), 'T');
    assert.equal(await page.textContent('.rail-tooltip-sub'), 'Local');
    await page.mouse.move(5, 400);
    await page.click('.rail-header .rail-icon-btn');
    await page.hover('.rail-item[data-template-id="l1"]');
    assert.equal(await page.isVisible('.rail-tooltip'), false);
  });
});
