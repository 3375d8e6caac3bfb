import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';
import { openFilesPage } from './files_fixtures.mjs';

describe('path rules, file categories and address rules', () => {
  let browser;
  let page;
  before(async () => {
    browser = await startBrowser();
    page = await openFilesPage(browser, { local: {} });
  });
  after(() => browser.close());

  test('what a node answers for nothing there, a pipe and an unreachable node, with the texts kept', async () => {
    const own = await openFilesPage(browser, {
      local: { '/l': 'dir', '/l/pipe': '<fifo>' },
      worker: { '/w': 'dir', '/w/a.txt': 'hi', '/w/pipe': '<fifo>' },
    });
    const cases = [
      { op: 'statPath', args: ['/w/missing', 'worker'], answer: null },
      { op: 'statPath', args: ['/l/missing'], answer: null },
      { op: 'statPath', args: ['/w/a.txt', 'gone'], fails: 'remote file browsing requires a connected node', kind: 'other' },
      { op: 'previewFile', args: ['/w/pipe', 100, 'worker'], answer: { notRegular: true } },
      { op: 'previewFile', args: ['/w/missing', 100, 'worker'], fails: 'io: cannot stat file: No such file or directory (os error 2)', kind: 'other' },
      { op: 'listFolder', args: ['/w/missing', 'worker'], fails: 'io: cannot list directory: No such file or directory (os error 2)', kind: 'other' },
      { op: 'removePath', args: ['/w/missing', false, 'worker'], fails: 'fs: cannot stat path: No such file or directory (os error 2)', kind: 'notFound' },
      { op: 'isFolder', args: ['/w/missing', 'worker'], answer: false },
      { op: 'isFolder', args: ['/l'], answer: true },
    ];
    for (const c of cases) {
      const got = await own.evaluate(async ({ op, args }) => {
        try {
          const answer = await files.nodeFs[op](...args);
          return { answer: answer && typeof answer === 'object' ? { notRegular: answer.notRegular } : answer };
        } catch (err) {
          return { fails: String(err), text: `${err}`, kind: err.kind };
        }
      }, c);
      const want = c.fails === undefined ? { answer: c.answer } : { fails: c.fails, text: c.fails, kind: c.kind };
      assert.deepEqual(got, want, `${c.op}(${c.args.join(', ')})`);
    }
  });

  test('a rename keeps a backslash as part of a name on POSIX paths and refuses it on Windows paths', async () => {
    const own = await openFilesPage(browser, {
      local: { '/l': 'dir', '/l/a.txt': 'a' },
      worker: { '/w': 'dir', '/w/a.txt': 'a', 'C:\\w': 'dir', 'C:\\w\\a.txt': 'a' },
    });
    const cases = [
      { path: '/l/a.txt', name: 'b\\c.txt', node: undefined, lands: '/l/b\\c.txt' },
      { path: '/w/a.txt', name: 'b\\c.txt', node: 'worker', lands: '/w/b\\c.txt' },
      { path: '/l/b\\c.txt', name: 'd/e.txt', node: undefined, fails: 'A name cannot contain "/"' },
      { path: 'C:\\w\\a.txt', name: 'b\\c.txt', node: 'worker', fails: 'A name cannot contain "/" or "\\"' },
      { path: 'C:\\w\\a.txt', name: 'b/c.txt', node: 'worker', fails: 'A name cannot contain "/" or "\\"' },
    ];
    for (const c of cases) {
      const got = await own.evaluate(async ({ path, name, node, lands }) => {
        try {
          await files.nodeFs.renameInPlace(path, name, node);
          return { landed: (await files.nodeFs.statPath(lands, node))?.path ?? null };
        } catch (err) {
          return { fails: String(err) };
        }
      }, c);
      assert.deepEqual(got, c.fails === undefined ? { landed: c.lands } : { fails: c.fails }, `${c.path} -> ${c.name}`);
    }
  });

  test('paths of the three forms', async () => {
    const cases = [
      ['parentPath', ['C:\\Users\\me'], 'C:\\Users'],
      ['parentPath', ['C:\\Users'], 'C:\\'],
      ['parentPath', ['C:\\'], null],
      ['parentPath', ['C:'], null],
      ['parentPath', ['C:/Users/me'], null],
      ['parentPath', ['\\\\srv\\share\\docs'], '\\\\srv\\share'],
      ['parentPath', ['\\\\srv\\share'], null],
      ['parentPath', ['/home/me/'], '/home'],
      ['parentPath', ['/home'], '/'],
      ['parentPath', ['/'], null],
      ['parentPath', ['name'], null],
      ['baseName', ['/'], '/'],
      ['baseName', ['C:\\'], 'C:'],
      ['baseName', ['\\\\srv\\share'], 'share'],
      ['baseName', ['C:\\Users\\me\\proj'], 'proj'],
      ['joinPath', ['C:\\Users\\', 'me'], 'C:\\Users\\me'],
      ['joinPath', ['/', 'etc'], '/etc'],
      ['joinPath', ['C:\\', 'Users'], 'C:\\Users'],
      ['joinPath', ['/home/u//', 'x'], '/home/u/x'],
      ['isInsideRoot', ['C:\\Proj', 'c:\\PROJ\\src'], true],
      ['isInsideRoot', ['C:\\Proj', 'C:\\Project'], false],
      ['isInsideRoot', ['/srv', '/SRV/x'], false],
      ['isInsideRoot', ['/', '/anything/at/all'], true],
      ['isInsideRoot', ['/srv/', '/srv'], true],
      ['isSelfParentOrInside', ['/a/f.txt', '/a'], true],
      ['isSelfParentOrInside', ['/a/f.txt', '/a/'], true],
      ['isSelfParentOrInside', ['/a', '/a/b'], true],
      ['isSelfParentOrInside', ['/a', '/ab'], false],
      ['isSelfParentOrInside', ['/f.txt', '/'], true],
      ['isSelfParentOrInside', ['C:\\A\\f', 'c:\\a'], true],
      // In a POSIX path a backslash is part of a name.
      ['baseName', ['/src/notes\\todo.txt'], 'notes\\todo.txt'],
      ['baseName', ['/home/<i>dir<\\i>"'], '<i>dir<\\i>"'],
      ['pathSegments', ['/a\\b/c\\'], ['a\\b', 'c\\']],
      ['parentPath', ['/src/notes\\todo.txt'], '/src'],
      ['parentPath', ['/src\\'], '/'],
      ['joinPath', ['/dst', 'notes\\todo.txt'], '/dst/notes\\todo.txt'],
      ['joinPath', ['/dir\\', 'x'], '/dir\\/x'],
      ['isSelfParentOrInside', ['/a\\b', '/a'], false],
      ['isSelfParentOrInside', ['/a\\b', '/'], true],
      ['baseName', ['C:\\a/b\\c'], 'c'],
      ['normalizeNodeId', [''], 'local'],
      ['normalizeNodeId', ['local'], 'local'],
      ['normalizeNodeId', ['worker'], 'worker'],
    ];
    const got = await page.evaluate((cases) => cases.map(([fn, args]) => files.paths[fn](...args)), cases);
    cases.forEach(([fn, args, want], i) => assert.deepEqual(got[i], want, `${fn}(${JSON.stringify(args)})`));
  });

  test('names are shown without their raw bytes or reordering controls, and carried whole in headers', async () => {
    const shown = await page.evaluate(() =>
      ['x\udcff.txt', 'x\ufffd.txt', '\u202eevil\u202dtxt.exe', 'a\ud83d\ude00b', '\ud800x', 'plain'].map((n) => files.names.shownName(n)),
    );
    assert.deepEqual(shown, ['x\ufffd.txt', 'x\ufffd.txt', '\\u{202E}evil\\u{202D}txt.exe', 'a\ud83d\ude00b', '\ufffdx', 'plain']);
    const headers = await page.evaluate(() => ['/d/x\udcff.txt', '/d/é é', 'a\ud800\udc80'].map((p) => files.headerPath(p)));
    assert.deepEqual(headers, ['%2Fd%2Fx%FF.txt', '%2Fd%2F%C3%A9%20%C3%A9', 'a%F0%90%82%80']);
    assert.equal(await page.evaluate(() => { try { return files.headerPath('\udc00'); } catch { return 'refused'; } }), 'refused');
  });

  test('file categories by whole name and extension', async () => {
    const cases = [
      ['Dockerfile', 'config', 'fileCog'],
      ['package.json', 'config', 'fileJson'],
      ['data.json', 'data', 'fileJson'],
      ['.env', 'config', 'fileLock'],
      ['Cargo.lock', 'lock', 'fileLock'],
      ['yarn.lock', 'lock', 'fileLock'],
      ['Makefile', 'shell', 'fileTerminal'],
      ['README', 'doc', 'fileText'],
      ['photo.JPEG', 'image', 'fileImage'],
      ['.gitignore', 'config', 'fileCog'],
      ['.bashrc', 'other', 'file'],
      ['noext', 'other', 'file'],
      ['lib.so', 'binary', 'file'],
      ['a.tar.gz', 'archive', 'fileArchive'],
    ];
    const got = await page.evaluate((cases) => cases.map(([n]) => files.fileKindOf(n)), cases);
    cases.forEach(([name, category, icon], i) => assert.deepEqual(got[i], { category, icon }, name));
  });

  test('typed addresses', async () => {
    const home = await page.evaluate(() => files.HOME_PAGE);
    const search = (q) => `https://duckduckgo.com/?q=${encodeURIComponent(q)}`;
    const cases = [
      ['', home],
      ['   ', home],
      ['example.com', 'https://example.com'],
      ['  example.com/path?x=1 ', 'https://example.com/path?x=1'],
      ['HTTP://Example.com/a b', 'HTTP://Example.com/a b'],
      ['ftp://files.example.com', 'ftp://files.example.com'],
      ['localhost:8080', search('localhost:8080')],
      ['how to cook rice', search('how to cook rice')],
      ['example.com with space', search('example.com with space')],
      ['a.b', search('a.b')],
      ['javascript:alert(1)', search('javascript:alert(1)')],
      ['ünï.code', 'https://ünï.code'],
      ["C++ & (things)!", search("C++ & (things)!")],
    ];
    const got = await page.evaluate((cases) => cases.map(([t]) => files.normalizeAddress(t)), cases);
    cases.forEach(([text, want], i) => assert.equal(got[i], want, JSON.stringify(text)));
    const hosts = await page.evaluate(() => ['https://example.com:8443/x', 'not a url', 'about:blank'].map(files.hostLabel));
    assert.deepEqual(hosts, ['example.com:8443', 'not a url', 'about:blank']);
  });
});
