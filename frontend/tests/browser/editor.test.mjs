import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { calls, startBrowser, test, until } from './harness.mjs';
import { openBrowser, openFilesPage } from './files_fixtures.mjs';

describe('editor panel', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('opens, marks dirty, is clean again at the loaded text, saves the exact bytes with the BOM and line breaks kept', async () => {
    const page = await openFilesPage(browser, { local: { '/p': 'dir' } });
    // A BOM, CRLF line breaks and a non-ASCII character.
    await page.evaluate(() => __fake.writeBytes('local', '/p/notes.md', [0xef, 0xbb, 0xbf, ...new TextEncoder().encode('# Tïtle\r\nline two\r\n')]));
    await openBrowser(page, { startPath: '/p' });
    await page.dblclick('.fb-row[data-path="/p/notes.md"]');
    await page.waitForSelector('.fb-editor .cm-content');
    assert.equal(await page.isHidden('.fb-list'), true);
    assert.deepEqual(await page.$$eval('.fb-editor-status > *', (e) => e.map((x) => x.textContent)), ['markdown', 'UTF-8', '23 B', 'Ln 1, Col 1', '']);
    assert.equal(await page.textContent('.fb-editor-name'), 'notes.md');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('ok');
    await until(page, () => document.querySelector('.fb-editor.is-dirty'));
    assert.equal(await page.textContent('.fb-editor-status-mod'), 'modified');
    assert.equal(await page.textContent('.fb-editor-status-cursor'), 'Ln 3, Col 3');
    // Back to the loaded text is clean again.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    // The editor finishes a deletion on a timer of its own.
    await page.clock.runFor(100);
    await until(page, () => !document.querySelector('.fb-editor.is-dirty'));
    await page.keyboard.type('ok');
    // The browser's own Ctrl+C is off while the panel is open; Ctrl+S saves.
    await page.keyboard.press('Control+s');
    await until(page, () => !document.querySelector('.fb-editor.is-dirty'));
    const bytes = await page.evaluate(() => __fake.fileBytes('local', '/p/notes.md'));
    assert.deepEqual(bytes, [0xef, 0xbb, 0xbf, ...new TextEncoder().encode('# Tïtle\r\nline two\r\nok')]);
    // The status keeps the size as loaded.
    assert.equal(await page.textContent('.fb-editor-status-part:nth-child(3)'), '23 B');
    // Back with unsaved edits asks; Cancel keeps them.
    await page.keyboard.type('!');
    await page.click('.fb-editor-back');
    await until(page, () => __fake.state.dialogs.some((d) => d.kind === 'confirm'));
    const q = await page.evaluate(() => __fake.state.dialogs.find((d) => d.kind === 'confirm').args);
    assert.deepEqual([q.message, q.title], ['Discard unsaved changes?', 'Unsaved changes']);
    await page.evaluate(() => __fake.answerDialog(false));
    await page.clock.runFor(10);
    assert.equal(await page.locator('.fb-editor.is-dirty').count(), 1);
    // A failed save keeps the text; the message frame's Save saves it again.
    await page.evaluate(() => (__fake.state.fail['plugin:fs|write_text_file'] = 'Permission denied (os error 13)'));
    await page.click('.fb-editor-save');
    await until(page, () => document.querySelector('.fb-editor-empty'));
    assert.equal(await page.textContent('.fb-editor-empty'), 'Cannot save file: Permission denied (os error 13)');
    await page.evaluate(() => delete __fake.state.fail['plugin:fs|write_text_file']);
    await page.click('.fb-editor:not([hidden]) .fb-editor-save');
    await until(page, () => __fake.fileText('local', '/p/notes.md').endsWith('ok!'));
    await until(page, () => !document.querySelector('.fb-editor:not([hidden]).is-dirty'));
    await page.click('.fb-editor:not([hidden]) .fb-editor-back');
    await until(page, () => !document.querySelector('.fb-editor'));
    assert.equal(await page.isVisible('.fb-list'), true);
  });

  test('refusals: too large, binary, not UTF-8, unreadable; the size limit is inclusive', async () => {
    const page = await openFilesPage(browser, { local: { '/p': 'dir', '/p/bin.txt': 'a\0b', '/p/latin.txt': 'caf\xe9' } });
    await page.evaluate(() => {
      __fake.writeSized('local', '/p/exact.txt', 2097152);
      __fake.writeSized('local', '/p/over.txt', 2097153);
    });
    // Sized files hold byte 0 at the start: make the exact one text.
    await page.evaluate(() => (__fake.state.files.local['/p/exact.txt'] = 'a'.repeat(2097152)));
    await openBrowser(page, { startPath: '/p' });
    const cases = [
      ['/p/over.txt', 'File too large to edit (2.0 MB)'],
      ['/p/bin.txt', 'Binary file (3 B) — no editor'],
      ['/p/latin.txt', 'Not UTF-8 text (4 B) — no editor'],
    ];
    for (const [path, text] of cases) {
      await page.evaluate((p) => fb.open(p, false), path);
      await until(page, (t) => document.querySelector('.fb-editor-empty')?.textContent === t, text);
      assert.equal(await page.textContent('.fb-editor-badge'), '');
    }
    await page.evaluate(() => (__fake.state.fail['plugin:fs|stat'] = 'Permission denied (os error 13)'));
    await page.evaluate(() => fb.open('/p/bin.txt', false));
    await until(page, () => document.querySelector('.fb-editor-empty')?.textContent === 'Cannot read file: Permission denied (os error 13)');
    await page.evaluate(() => delete __fake.state.fail['plugin:fs|stat']);
    await page.evaluate(() => fb.open('/p/exact.txt', false));
    await page.waitForSelector('.fb-editor .cm-content');
    assert.equal(await page.textContent('.fb-editor-status-part:nth-child(3)'), '2.0 MB');
  });

  test("a node's file that holds U+FFFD itself opens; one that is not UTF-8 is refused, whatever its preview says", async () => {
    // One character per byte: EF BF BD is U+FFFD written in UTF-8; E9 alone is no UTF-8.
    const page = await openFilesPage(browser, {
      local: {},
      worker: {
        '/srv': 'dir', '/srv/replaced.txt': 'a \xef\xbf\xbd b\n', '/srv/latin.txt': 'caf\xe9',
        '/srv/both.txt': '\xef\xbf\xbd caf\xe9', '/srv/bom.txt': '\xef\xbb\xbf\xef\xbf\xbd',
      },
    });
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    const cases = [
      ['/srv/replaced.txt', { text: 'a \ufffd b\n', size: '8 B' }],
      ['/srv/bom.txt', { text: '\ufeff\ufffd', size: '6 B' }],
      ['/srv/latin.txt', { refused: 'Not UTF-8 text (4 B) — no editor' }],
      ['/srv/both.txt', { refused: 'Not UTF-8 text (8 B) — no editor' }],
    ];
    // What the editor took is what a save of the untouched text writes back.
    for (const [path, want] of cases) {
      await page.evaluate((p) => fb.open(p, false), path);
      const shown = await until(page, () => {
        const refused = document.querySelector('.fb-editor-empty')?.textContent;
        if (refused && refused !== 'Loading…') return { refused };
        if (!document.querySelector('.fb-editor .cm-content')) return null;
        return { size: document.querySelector('.fb-editor-status-part:nth-child(3)').textContent };
      });
      if (shown.refused) {
        assert.deepEqual(shown, want, path);
        continue;
      }
      const saves = await page.evaluate(() => __fake.calls('fs_write_file').length);
      await page.click('.fb-editor-save');
      await until(page, (n) => __fake.calls('fs_write_file').length === n + 1, saves);
      const text = await page.evaluate(() => __fake.calls('fs_write_file').at(-1).args.contents);
      assert.deepEqual({ text, size: shown.size }, want, path);
    }
  });

  test('the editor module and the code editor component are announced as module preloads, once each', async () => {
    const page = await openFilesPage(browser, { local: { '/p': 'dir', '/p/a.md': '# a', '/p/b.md': '# b' } });
    await openBrowser(page, { startPath: '/p' });
    for (const path of ['/p/a.md', '/p/b.md']) {
      await page.evaluate((p) => fb.open(p, false), path);
      await page.waitForSelector('.fb-editor .cm-content');
    }
    const hrefs = await page.$$eval('link[rel="modulepreload"]', (links) => links.map((l) => new URL(l.href).pathname));
    const announced = (name) => hrefs.filter((h) => new RegExp(`/${name}-[^/]+\\.js$`).test(h)).length;
    // The editor chunk and the component it imports.
    assert.deepEqual([announced('code-editor'), announced('codemirror')], [1, 1], hrefs.join(' '));
  });

  test('a pipe, a socket or a device is not opened, on this machine or on a node', async () => {
    const page = await openFilesPage(browser, { local: { '/p': 'dir', '/p/pipe': '<fifo>' }, worker: { '/srv': 'dir', '/srv/pipe': '<fifo>' } });
    for (const [nodeId, path] of [['local', '/p/pipe'], ['worker', '/srv/pipe']]) {
      await openBrowser(page, { startPath: path.slice(0, path.lastIndexOf('/')), nodeId }, nodeId);
      await page.evaluate(({ nodeId, path }) => window[nodeId].open(path, false), { nodeId, path });
      const text = 'Not a regular file (a pipe, socket or device) — no editor';
      await until(page, ({ nodeId, text }) => window[nodeId + 'Handle'].body.querySelector('.fb-editor-empty')?.textContent === text, { nodeId, text });
    }
    const reads = [...(await calls(page, 'plugin:fs|read_file')), ...(await calls(page, 'plugin:fs|open'))];
    assert.deepEqual(reads, []);
  });

  test('language labels by extension', async () => {
    const page = await openFilesPage(browser, { local: {} });
    const cases = [['a.JSON', 'json'], ['x.tsx', 'javascript'], ['x.astro', 'astro'], ['x.scss', 'css'], ['x.svg', 'xml'], ['run.fish', 'shell'], ['x.yml', 'yaml'], ['Makefile', 'plain'], ['x.unknown', 'plain'], ['x.rs', 'rust']];
    const got = await page.evaluate((c) => c.map(([n]) => files.languageLabel(n)), cases);
    assert.deepEqual(got, cases.map(([, l]) => l));
  });
});
