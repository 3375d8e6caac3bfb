import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { calls, startBrowser, test, until } from './harness.mjs';
import { openFilesPage } from './files_fixtures.mjs';

const tree = { local: { '/home': 'dir', '/home/u': 'dir', '/home/u/a': 'dir', '/home/u/b': 'dir', '/home/u/.hid': 'dir', '/home/u/f.txt': 'f', '/home/u/a/leaf': 'dir' }, worker: { '/': 'dir', '/srv': 'dir' } };

describe('directory picker and field', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('navigates by row, crumbs, keys and typed path; makes a folder; answers the chosen path', async () => {
    const page = await openFilesPage(browser, tree);
    await page.evaluate(() => void (window.answer = files.openDirectoryPicker({ startPath: '/home/u/f.txt', nodeName: 'this machine' }).then((v) => (window.chosen = v))));
    // A start path that is a file opens the working folder.
    await until(page, () => document.querySelector('.dp-path')?.value === '/home/u');
    assert.equal(await page.textContent('.modal-title'), 'Select directory — this machine');
    const rows = () => page.$$eval('.dp-row .dp-row-name', (e) => e.map((x) => x.textContent));
    assert.deepEqual(await rows(), ['..', 'a', 'b']);
    assert.deepEqual(await page.$$eval('.dp-crumb', (e) => e.map((x) => x.textContent)), ['/', 'home', 'u']);
    await page.check('.dir-picker .modal-check input');
    assert.deepEqual(await rows(), ['..', '.hid', 'a', 'b']);
    await page.uncheck('.dir-picker .modal-check input');
    // Three rows, no cursor: Down is the first row, Up the second.
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.textContent('.dp-row.is-cursor .dp-row-name'), 'a');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('.dp-row.is-cursor .dp-row-name'), '..');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('.dp-path').value === '/home/u/a');
    assert.deepEqual(await rows(), ['..', 'leaf']);
    await page.click('.dp-row:has-text("leaf")');
    await until(page, () => document.querySelector('.dp-path').value === '/home/u/a/leaf');
    assert.equal(await page.textContent('.dp-empty'), 'no subdirectories');
    // New folder; Escape closes only its row.
    await page.click('.dp-tool-btn');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('.dp-newfolder'), true);
    await page.click('.dp-tool-btn');
    await page.keyboard.type('made');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('.dp-path').value === '/home/u/a/leaf/made');
    assert.equal(await page.evaluate(() => __fake.state.files.local['/home/u/a/leaf/made']), 'dir');
    await page.click('.dp-crumb:text-is("u")');
    await until(page, () => document.querySelector('.dp-path').value === '/home/u');
    // Typed path and Enter lists it; a typed path never listed is answered as typed.
    await page.fill('.dp-path', '/home/u/b');
    await page.press('.dp-path', 'Enter');
    await until(page, () => document.querySelector('.dp-crumb.is-current')?.textContent === 'b');
    await page.fill('.dp-path', '/not/there');
    await page.click('.modal-btn-primary');
    await page.evaluate(() => window.answer);
    assert.equal(await page.evaluate(() => window.chosen), '/not/there');
    assert.equal(await page.evaluate(() => files.openOverlays.value), 0);
  });

  test('a failed listing shows Retry; only the latest navigation is shown; Escape answers null', async () => {
    const page = await openFilesPage(browser, tree);
    await page.evaluate(() => void (window.answer = files.openDirectoryPicker({ nodeId: 'worker', startPath: '/srv' })));
    await until(page, () => document.querySelector('.dp-path')?.value === '/srv');
    await page.evaluate(() => __fake.hold('fs_list_dir'));
    await page.click('.dp-row:has-text("..")');
    await page.evaluate(() => __fake.state.fail['fs_list_dir'] = 'remote file browsing requires a connected node');
    await page.evaluate(() => __fake.release('fs_list_dir'));
    await until(page, () => document.querySelector('.dp-state .modal-btn'));
    assert.equal(await page.textContent('.dp-state span'), 'remote file browsing requires a connected node');
    await page.evaluate(() => delete __fake.state.fail['fs_list_dir']);
    await page.click('.dp-state .modal-btn');
    await until(page, () => document.querySelector('.dp-path')?.value === '/');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.answer), null);
  });

  test('the directory field hints per node', async () => {
    const page = await openFilesPage(browser, tree);
    await page.evaluate(() => {
      window.node = 'local';
      window.field = files.createDirectoryField({ label: 'Directory', getNodeId: () => window.node });
      const form = document.createElement('form');
      form.append(field.fieldEl);
      document.body.append(form);
    });
    const cases = [
      ['local', '/home/u/a', ''],
      ['local', '/home/u/none', 'directory not found on this node'],
      ['local', '/home/u/f.txt', 'not a directory'],
      ['offline', '/srv', 'node unreachable — cannot verify'],
      ['worker', '/srv', ''],
    ];
    for (const [node, value, hint] of cases) {
      await page.evaluate(({ node, value }) => {
        window.node = node;
        field.value = value;
        return field.revalidate();
      }, { node, value });
      assert.equal(await page.$eval('.dp-hint', (e) => (e.hidden ? '' : e.textContent)), hint, `${node} ${value}`);
    }
  });
});

describe('web feather', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  const frames = (page, n) => page.clock.runFor(17 * n);

  test('creates its view over the viewport, follows it, hides when covered or hidden, and closes it', async () => {
    const page = await openFilesPage(browser, { local: {} });
    await page.evaluate(() => {
      window.labels = [];
      window.wh = files.featherWindow(40, 40, 500, 360);
      window.wv = new files.WebFeatherView(wh, { label: 'w1', startUrl: 'example.com', onLabel: (l) => labels.push(l) });
    });
    await until(page, () => __fake.calls('webview_create').length === 1);
    const create = (await calls(page, 'webview_create'))[0].args;
    assert.deepEqual([create.label, create.url], ['w1', 'https://example.com']);
    assert.equal(typeof create.x, 'number');
    // The loop keeps the view on the viewport's rectangle as laid out. The
    // title's height, above the viewport, is final once the page's font has
    // come, on real time; a busy machine lays it out in the fallback first.
    await page.evaluate(async () => {
      document.body.getBoundingClientRect();
      await document.fonts.ready;
    });
    await frames(page, 3);
    const vp = await page.locator('.wv-viewport').boundingBox();
    const placed = await page.evaluate(() => __fake.state.extra.webviews.get('w1').bounds);
    assert.deepEqual(placed, { x: vp.x, y: vp.y, width: vp.width, height: vp.height });
    assert.equal(await page.evaluate(() => wh.title), 'Web — example.com');
    assert.equal(await page.getAttribute('.wv-reload', 'title'), 'Stop');
    await frames(page, 3);
    // Moving the window moves the view.
    await page.evaluate(() => ((wh.root.style.left = '140px'), wh.layoutChanged()));
    await frames(page, 2);
    const view = () => page.evaluate(() => __fake.state.extra.webviews.get('w1'));
    assert.equal((await view()).bounds.x, vp.x + 100);
    // A dialog of the page hides it (frozen); closing it shows it again.
    await page.evaluate(() => (window.release = files.acquireOverlay()));
    await frames(page, 2);
    await until(page, () => document.querySelector('.wv-viewport.is-frozen'));
    assert.equal((await view()).visible, false);
    await page.evaluate(() => release());
    await frames(page, 2);
    await until(page, () => !document.querySelector('.wv-viewport.is-frozen'));
    assert.equal((await view()).visible, true);
    // Another feather over it freezes it too.
    await page.evaluate(() => ((wh.occluded = true), wh.layoutChanged()));
    await frames(page, 2);
    await until(page, () => __fake.state.extra.webviews.get('w1').visible === false);
    await page.evaluate(() => ((wh.occluded = false), wh.layoutChanged()));
    await frames(page, 2);
    await until(page, () => __fake.state.extra.webviews.get('w1').visible === true);
    // Hidden (minimised) is not visible; the loop stops after nine idle frames.
    await page.evaluate(() => ((wh.root.style.display = 'none'), wh.layoutChanged()));
    await frames(page, 2);
    assert.equal((await view()).visible, false);
    await page.evaluate(() => ((wh.root.style.display = 'flex'), wh.layoutChanged()));
    await frames(page, 20);
    const before = (await calls(page, 'webview_bounds')).length;
    await frames(page, 20);
    assert.equal((await calls(page, 'webview_bounds')).length, before);
    // Page loads: another label changes nothing; the end sets the title.
    await page.evaluate(() => __fake.emit('webview://page-load', { label: 'other', url: 'https://x.test/', loading: false }));
    await page.evaluate(() => __fake.emit('webview://page-load', { label: 'w1', url: 'https://docs.example.org:8080/a', loading: false }));
    assert.equal(await page.inputValue('.wv-address'), 'https://docs.example.org:8080/a');
    assert.equal(await page.evaluate(() => wh.title), 'Web — docs.example.org:8080');
    assert.deepEqual(await page.evaluate(() => labels), ['example.com', 'docs.example.org:8080']);
    assert.equal(await page.getAttribute('.wv-reload', 'title'), 'Reload');
    // Typing an address navigates; the button stops a load; a load times out.
    await page.fill('.wv-address', 'rust lang');
    await page.press('.wv-address', 'Enter');
    assert.deepEqual((await calls(page, 'webview_navigate')).map((c) => c.args.url), ['https://duckduckgo.com/?q=rust%20lang']);
    await page.click('.wv-reload');
    assert.equal((await calls(page, 'webview_stop')).length, 1);
    await page.click('.wv-reload');
    assert.equal((await calls(page, 'webview_reload')).length, 1);
    await page.clock.runFor(20_100);
    assert.equal(await page.getAttribute('.wv-reload', 'title'), 'Reload');
    await page.evaluate(() => wh.close());
    await until(page, () => !__fake.state.extra.webviews.has('w1'));
  });

  test("a pane whose web process ended says why, and a reload or an address opens a page in it again", async () => {
    const page = await openFilesPage(browser, { local: {} });
    await page.evaluate(() => (window.wv = new files.WebFeatherView(files.featherWindow(), { label: 'w3', startUrl: 'example.com' })));
    await until(page, () => __fake.calls('webview_create').length === 1);
    const text = 'the page used more than the 300 MB a web pane may use, so it was ended; reload to open it again';
    const ended = (label) => page.evaluate(([l, t]) => __fake.emit('webview://process-ended', { label: l, text: t }), [label, text]);
    // Another pane's end changes nothing here.
    await ended('other');
    assert.equal(await page.evaluate(() => document.querySelector('.wv-viewport--error')), null);
    for (const again of ['reload', 'address']) {
      await ended('w3');
      await until(page, () => document.querySelector('.wv-viewport--error'));
      assert.equal(await page.textContent('.wv-viewport'), `Could not open the web view: ${text}`, again);
      assert.equal(await page.getAttribute('.wv-reload', 'title'), 'Reload', again);
      if (again === 'reload') {
        await page.click('.wv-reload');
        await until(page, () => __fake.calls('webview_reload').length === 1);
      } else {
        await page.fill('.wv-address', 'example.org');
        await page.press('.wv-address', 'Enter');
        await until(page, () => __fake.calls('webview_navigate').length === 1);
      }
      await until(page, () => !document.querySelector('.wv-viewport--error'));
      assert.equal(await page.textContent('.wv-viewport'), '', again);
      assert.equal(await page.evaluate(() => document.querySelectorAll('.wv-viewport .wv-snapshot').length), 1, again);
    }
  });

  test('an address the view cannot open shows the native error', async () => {
    const page = await openFilesPage(browser, { local: {} });
    await page.evaluate(() => new files.WebFeatherView(files.featherWindow(), { label: 'w2', startUrl: 'file:///etc/passwd' }));
    await until(page, () => document.querySelector('.wv-viewport--error'));
    assert.match(await page.textContent('.wv-viewport'), /^Could not open the web view: invalid url file:\/\/\/etc\/passwd: /);
    assert.equal(await page.getAttribute('.wv-reload', 'title'), 'Reload');
  });
});
