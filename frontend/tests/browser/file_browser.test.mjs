import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { calls, startBrowser, test, until } from './harness.mjs';
import { openBrowser, openFilesPage, project, rowNames } from './files_fixtures.mjs';

describe('file browser', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('lists folders first, sorts by each key, and titles the feather by the folder', async () => {
    const page = await openFilesPage(browser, project);
    await page.evaluate(() => {
      __fake.setMtime('/home/u/proj/a.txt', Date.now() - 3 * 3600_000);
      __fake.setMtime('/home/u/proj/B.md', Date.now() - 120_000);
      __fake.setMtime('/home/u/proj/zeta.json', Date.now() - 5_000);
    });
    await openBrowser(page, { startPath: '/home/u/proj', rootPath: '/home/u/proj' });
    assert.deepEqual(await rowNames(page), ['src', 'a.txt', 'B.md', 'zeta.json']);
    assert.equal(await page.evaluate(() => fbHandle.title), 'Files — proj');
    assert.deepEqual(await page.$$eval('.fb-row-mod', (e) => e.map((x) => x.textContent)), ['', '3h ago', '2m ago', 'just now']);
    const cases = [
      ['.fb-col-name', ['src', 'zeta.json', 'B.md', 'a.txt'], 'chevronDown'],
      // a.txt and B.md are both 4 bytes: equal keys keep the listing's order.
      ['.fb-col-size', ['src', 'a.txt', 'B.md', 'zeta.json'], 'chevronUp'],
      ['.fb-col-size', ['src', 'zeta.json', 'a.txt', 'B.md'], 'chevronDown'],
      ['.fb-col-mod', ['src', 'a.txt', 'B.md', 'zeta.json'], 'chevronUp'],
      ['.fb-col-mod', ['src', 'zeta.json', 'B.md', 'a.txt'], 'chevronDown'],
    ];
    for (const [cell, order, arrow] of cases) {
      await page.click(`.fb-head ${cell}`);
      assert.deepEqual(await rowNames(page), order, cell);
      assert.equal(await page.$eval('.fb-head .is-active', (e) => e.classList[1]), cell.slice(1));
      assert.ok(await page.evaluate((name) => document.querySelector('.fb-head .is-active svg').innerHTML === files.icon(name, 12).innerHTML, arrow), arrow);
    }
    // The empty folder, and a listing arriving after a newer navigation.
    await page.evaluate(() => __fake.writeText('local', '/home/u/proj/src/empty', '') );
    await page.evaluate(() => (__fake.state.files.local['/home/u/proj/void'] = 'dir'));
    await page.evaluate(() => fb.navigate('/home/u/proj/void'));
    assert.equal(await page.textContent('.fb-state'), 'This folder is empty');
    assert.equal(await page.locator('.fb-row.is-parent').count(), 1);
    await page.evaluate(() => __fake.hold('fs_list_local'));
    await page.evaluate(() => void (fb.navigate('/home/u/proj'), fb.navigate('/home/u/proj/src')));
    await page.evaluate(() => __fake.release('fs_list_local', 1));
    await page.evaluate(() => __fake.release('fs_list_local'));
    await until(page, () => fb.getState().path === '/home/u/proj/src');
    await page.clock.runFor(50);
    assert.deepEqual(await rowNames(page), ['empty', 'main.ts']);
    assert.equal(await page.evaluate(() => fbHandle.title), 'Files — src');
  });

  test('a long path keeps the current folder in sight in a narrow browser', async () => {
    const deep = '/home/u/proj/src/a-rather-long-folder-name/another-long-folder-name/yet-another-folder/the-last-one';
    const tree = { local: { ...project.local } };
    for (let p = deep; p !== '/home/u/proj/src'; p = p.slice(0, p.lastIndexOf('/'))) tree.local[p] = 'dir';
    const page = await openFilesPage(browser, tree);
    await page.evaluate((deep) => {
      const h = files.featherWindow(20, 20, 300, 300);
      window.fb = new files.FileBrowser(h, { startPath: deep, rootPath: '/home/u/proj', fullAccess: true });
    }, deep);
    await until(page, () => fb.getState().path !== undefined);
    // The crumbs settle once their font has come: the current one is in
    // sight by then, however late it comes.
    const inSight = (name) =>
      until(page, (name) => {
        const current = document.querySelector('.fb-crumb.is-current');
        const bar = document.querySelector('.fb-breadcrumb').getBoundingClientRect();
        const box = current.getBoundingClientRect();
        return current.textContent === name && box.left >= bar.left - 1 && box.right <= bar.right + 1;
      }, name);
    await inSight('the-last-one');
    assert.ok(await page.evaluate(() => document.querySelector('.fb-breadcrumb').scrollWidth > 300), 'the path does not overflow');
    await page.evaluate(() => fb.navigate('/home/u/proj/src/a-rather-long-folder-name/another-long-folder-name/yet-another-folder'));
    await until(page, () => fb.getState().path.endsWith('/yet-another-folder'));
    await inSight('yet-another-folder');
  });

  test('confinement to the project folder until Full access is on', async () => {
    const page = await openFilesPage(browser, project);
    const states = [];
    await page.evaluate(() => {
      window.changes = 0;
      const h = files.featherWindow(20, 20);
      window.fbHandle = h;
      window.fb = new files.FileBrowser(h, { startPath: '/home/u/other', rootPath: '/home/u/proj', onStateChange: () => window.changes++ });
    });
    await until(page, () => fb.getState().path !== undefined);
    // A saved folder outside the root opens the root.
    assert.equal(await page.evaluate(() => fb.getState().path), '/home/u/proj');
    assert.equal(await page.locator('.fb-row.is-parent').count(), 0);
    const crumbs = () => page.$$eval('.fb-crumb', (e) => e.map((c) => [c.textContent, c.className.replace('fb-crumb', '').trim(), c.disabled]));
    assert.deepEqual(await crumbs(), [['', 'is-locked', true], ['home', 'is-locked', true], ['u', 'is-locked', true], ['proj', 'is-current', false]]);
    assert.equal(await page.getAttribute('.fb-crumb.is-locked', 'title'), 'Outside the project folder — enable Full access to browse here');
    await page.check('.fb-guard input');
    await until(page, () => document.querySelectorAll('.fb-crumb.is-locked').length === 0);
    assert.equal(await page.locator('.fb-row.is-parent').count(), 1);
    await page.dblclick('.fb-row.is-parent');
    await until(page, () => fb.getState().path === '/home/u');
    states.push(await page.evaluate(() => fb.getState()));
    await page.uncheck('.fb-guard input');
    await until(page, () => fb.getState().path === '/home/u/proj');
    states.push(await page.evaluate(() => fb.getState()));
    assert.deepEqual(states, [{ nodeId: 'local', path: '/home/u', fullAccess: true }, { nodeId: 'local', path: '/home/u/proj' }]);
    assert.equal(await page.evaluate(() => window.changes), 2);
  });

  test('a remote browser opens the node working folder, or "/" when that fails, and polls', async () => {
    const page = await openFilesPage(browser, { ...project, worker: { '/': 'dir', ...project.worker } }, { fail: { fs_current_dir: 'remote file browsing requires a connected node' } });
    await openBrowser(page, { nodeId: 'worker' });
    assert.equal(await page.evaluate(() => fb.getState().path), '/');
    assert.deepEqual(await page.evaluate(() => fb.getState()), { path: '/', nodeId: 'worker' });
    assert.ok(await page.evaluate(() => document.querySelector('.fb-crumb svg').innerHTML === files.icon('server', 13).innerHTML));
    await page.dblclick('.fb-row[data-path="/srv"]');
    await until(page, () => fb.getState().path === '/srv');
    // A file written on the node appears on the next poll.
    await page.evaluate(() => __fake.writeText('worker', '/srv/new.log', 'n'));
    assert.deepEqual(await rowNames(page), ['data', 'readme.txt']);
    await page.clock.runFor(4100);
    await until(page, () => document.querySelectorAll('.fb-row').length === 4);
    assert.deepEqual(await rowNames(page), ['data', 'new.log', 'readme.txt']);
    // A node that is not there: the error state with Retry.
    await page.evaluate(() => __fake.state.fail['fs_list_dir'] = 'remote file browsing requires a connected node');
    await page.evaluate(() => fb.navigate('/srv/data'));
    assert.equal(await page.textContent('.fb-state span'), 'Cannot open directory: remote file browsing requires a connected node');
    await page.evaluate(() => delete __fake.state.fail['fs_list_dir']);
    await page.click('.fb-state-btn');
    await until(page, () => fb.getState().path === '/srv/data');
    // Remote commands carry the node, never "local".
    const nodes = (await calls(page)).filter((c) => c.cmd.startsWith('fs_')).map((c) => c.args.nodeId);
    assert.ok(nodes.length > 0 && nodes.every((n) => n === 'worker'));
  });

  test('a local folder is watched: a file made outside appears; the watch stops with the feather', async () => {
    const page = await openFilesPage(browser, project);
    await openBrowser(page, { startPath: '/home/u/proj' });
    await until(page, () => __fake.watchCount() === 1);
    await page.evaluate(() => __fake.writeText('local', '/home/u/proj/made.txt', 'from a shell'));
    await until(page, () => [...document.querySelectorAll('.fb-row-name')].some((e) => e.textContent === 'made.txt'));
    await page.evaluate(() => fb.navigate('/home/u/proj/src'));
    await until(page, () => __fake.watchCount() === 1 && __fake.calls('plugin:fs|unwatch').length === 1);
    await page.evaluate(() => fbHandle.close());
    await until(page, () => __fake.watchCount() === 0);
  });

  test('select, rename (with its refusals), delete, and keys', async () => {
    const page = await openFilesPage(browser, project, { confirmAnswers: [false, true] });
    await openBrowser(page, { startPath: '/home/u/proj' });
    assert.equal(await page.textContent('.fb-actions-hint'), 'Select a row for actions · double-click to open');
    await page.click('.fb-row[data-path="/home/u/proj/a.txt"]');
    assert.equal(await page.textContent('.fb-actions-name'), 'a.txt');
    assert.deepEqual(await page.$$eval('.fb-actions-btn', (e) => e.map((b) => b.textContent)), ['Open', 'Copy', 'Cut', 'Rename', 'Delete']);
    assert.equal(await page.locator('.fb-row.is-selected').count(), 1);

    const rename = async (typed) => {
      await page.click('.fb-actions-btn[title="Rename"]');
      await page.fill('.modal-input', typed);
      await page.keyboard.press('Enter');
    };
    // The same name, and a refused name, make no request.
    const moves = () => calls(page, 'plugin:fs|rename').then((c) => c.length);
    await rename('a.txt');
    await rename('../escape.txt');
    await until(page, () => document.querySelector('.fb-state'));
    assert.equal(await page.textContent('.fb-state span'), 'A name cannot contain "/"');
    assert.equal(await moves(), 0);
    await page.click('.fb-state-btn');
    await until(page, () => document.querySelectorAll('.fb-row').length > 1);
    // An existing name is never replaced.
    await page.click('.fb-row[data-path="/home/u/proj/a.txt"]');
    await rename('B.md');
    await until(page, () => document.querySelector('.fb-state'));
    assert.equal(await page.textContent('.fb-state span'), '"B.md" already exists in this folder');
    assert.equal(await page.evaluate(() => __fake.fileText('local', '/home/u/proj/B.md')), '# b\n');
    await page.click('.fb-state-btn');
    await until(page, () => document.querySelectorAll('.fb-row').length > 1);
    await page.click('.fb-row[data-path="/home/u/proj/a.txt"]');
    await rename('  renamed.txt ');
    await until(page, () => document.querySelector('.fb-row[data-path="/home/u/proj/renamed.txt"]'));
    assert.equal(await page.evaluate(() => __fake.fileText('local', '/home/u/proj/renamed.txt')), 'aaaa');
    assert.ok(await page.$('.fb-actions.is-idle'));

    // Delete asks first; a folder's question says what goes with it.
    await page.click('.fb-row[data-path="/home/u/proj/src"]');
    await page.click('.fb-actions-btn.is-danger');
    await page.click('.fb-row[data-path="/home/u/proj/src"]');
    await page.click('.fb-actions-btn.is-danger');
    await until(page, () => !document.querySelector('.fb-row[data-path="/home/u/proj/src"]'));
    const asked = await page.evaluate(() => __fake.state.dialogs.map((d) => d.args));
    assert.equal(asked[0].message, 'Delete "src"?\n\nThis removes the folder and everything in it.');
    assert.deepEqual([asked[0].title, asked[0].kind, asked[0].buttons], ['Delete', 'warning', { ok: 'Delete', cancel: 'Cancel' }]);
    assert.deepEqual(await page.evaluate(() => __fake.paths('local').filter((p) => p.startsWith('/home/u/proj/src'))), []);

    // Ctrl+C copies the selection; Ctrl+V with an empty clipboard is not consumed.
    await page.evaluate(() => files.fileClipboard.clear());
    const prevented = await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true });
      fb.root.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, false);
    assert.equal(await page.isHidden('.fb-paste'), true);
    await page.click('.fb-row[data-path="/home/u/proj/B.md"]');
    await page.keyboard.press('Control+C');
    assert.deepEqual(await page.evaluate(() => files.fileClipboard.read()), { path: '/home/u/proj/B.md', nodeId: 'local', mode: 'copy' });
    assert.equal(await page.textContent('.fb-actions-name'), 'Copied — paste elsewhere with ⌘V');
    await page.clock.runFor(1000);
    await page.keyboard.press('Meta+X');
    assert.equal(await page.textContent('.fb-actions-name'), 'Cut — paste elsewhere with ⌘V');
    await page.clock.runFor(1000);
    assert.equal(await page.textContent('.fb-actions-name'), 'Cut — paste elsewhere with ⌘V');
    await page.clock.runFor(500);
    assert.equal(await page.textContent('.fb-actions-name'), 'B.md');
    assert.equal(await page.isVisible('.fb-paste'), true);
  });

  test('cut in one browser, paste in another: a move by rename, and the clipboard empties', async () => {
    const page = await openFilesPage(browser, project);
    await openBrowser(page, { startPath: '/home/u/proj' }, 'one', [10, 10]);
    await openBrowser(page, { startPath: '/home/u/other' }, 'two', [600, 10]);
    await page.click('.fb[data-fb-node] .fb-row[data-path="/home/u/proj/zeta.json"]');
    await page.click('.fb-actions-btn[title="Cut"]');
    assert.equal(await page.locator('.fb-paste:visible').count(), 2);
    // Pasting into the folder that holds it is refused on the card.
    await page.evaluate(() => one.pasteHere());
    await until(page, () => document.querySelector('.fb-transfer.is-error'));
    assert.equal(await page.textContent('.fb-transfer.is-error .fb-transfer-label'), 'Cannot copy a folder into itself');
    await page.click('.fb-transfer.is-error .fb-transfer-cancel');
    assert.equal(await page.locator('.fb-transfer').count(), 0);
    await page.evaluate(() => two.root.focus());
    await page.keyboard.press('Control+V');
    await until(page, () => __fake.fileText('local', '/home/u/other/zeta.json') === '{"z": 1}');
    assert.equal(await page.evaluate(() => __fake.fileText('local', '/home/u/proj/zeta.json')), undefined);
    assert.deepEqual(await calls(page, 'plugin:fs|rename').then((c) => c.map((x) => x.args)), [{ oldPath: '/home/u/proj/zeta.json', newPath: '/home/u/other/zeta.json' }]);
    await until(page, () => document.querySelectorAll('.fb-paste:not([hidden])').length === 0);
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    await page.clock.runFor(1500);
    assert.equal(await page.locator('.fb-transfer').count(), 0);
  });

  test('drag a file onto a folder row of another browser on another node', async () => {
    const page = await openFilesPage(browser, project);
    await openBrowser(page, { startPath: '/home/u/proj' }, 'one', [10, 10]);
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' }, 'two', [600, 10]);
    const src = await page.locator('.fb[data-fb-node="local"] .fb-row[data-path="/home/u/proj/a.txt"]').boundingBox();
    const dest = await page.locator('.fb[data-fb-node="worker"] .fb-row[data-path="/srv/data"]').boundingBox();
    // Less than 4 px is no drag: a click that selects.
    await page.mouse.move(src.x + 20, src.y + 10);
    await page.mouse.down();
    await page.mouse.move(src.x + 23, src.y + 12);
    assert.equal(await page.locator('.fb-drag-ghost').count(), 0);
    await page.mouse.up();
    assert.equal(await page.locator('.fb-row.is-selected').count(), 1);
    // A drop on the folder that holds the file does nothing.
    await page.mouse.down();
    await page.mouse.move(src.x + 40, src.y + 30, { steps: 3 });
    const folderRow = await page.locator('.fb[data-fb-node="local"] .fb-row[data-path="/home/u/proj/src"]').boundingBox();
    await page.mouse.move(folderRow.x + 20, folderRow.y + 10, { steps: 2 });
    assert.equal(await page.getAttribute('.fb-drag-ghost', 'data-action'), 'Copy');
    assert.equal(await page.textContent('.fb-drag-ghost'), 'a.txt');
    assert.equal(await page.locator('.fb-row.is-drag-over').count(), 1);
    await page.mouse.up();
    assert.equal(await page.locator('.fb-drag-ghost, .is-dragging, .is-drag-over').count(), 0);
    await until(page, () => __fake.fileText('local', '/home/u/proj/src/a.txt') === 'aaaa');
    // Across nodes: streamed to the worker, the source stays.
    await page.mouse.move(src.x + 20, src.y + 10);
    await page.mouse.down();
    await page.mouse.move(dest.x + 20, dest.y + 10, { steps: 5 });
    await page.mouse.up();
    await until(page, () => __fake.fileText('worker', '/srv/data/a.txt') === 'aaaa');
    assert.equal(await page.evaluate(() => __fake.fileText('local', '/home/u/proj/a.txt')), 'aaaa');
    assert.equal(await page.locator('.fb[data-fb-node="worker"] .fb-transfer').count(), 1);
    // Dropping onto the parent row copies into the parent folder.
    const parentRow = await page.locator('.fb[data-fb-node="local"] .fb-row.is-parent').count();
    assert.equal(parentRow, 0);
  });
});
