import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { calls, startBrowser, test, until } from './harness.mjs';
import { openBrowser, openFilesPage, project } from './files_fixtures.mjs';

const MiB = 1024 * 1024;

async function answerConflict(page, button, all = false) {
  await page.waitForSelector('.modal-title:text("Item already exists")');
  if (all) await page.check('.modal-check input');
  await page.click(`.modal-actions .modal-btn:text-is("${button}")`);
}

describe('transfer engine', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('a file of several chunks both ways between nodes, byte-exact, with progress on the card', async () => {
    const page = await openFilesPage(browser, project);
    await page.evaluate((n) => __fake.writeSized('local', '/home/u/proj/big.bin', n), MiB + 123);
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => __fake.hold('fs_push_file', 1));
    await page.evaluate(() => fb.runTransfer('/home/u/proj/big.bin', 'local', '/srv', 'copy'));
    await until(page, () => __fake.held('fs_push_file') === 1);
    assert.equal(await page.textContent('.fb-transfer-label'), 'Copying big.bin — 0 B / 1.0 MB');
    await page.clock.runFor(100);
    await page.evaluate(() => __fake.release('fs_push_file', 1));
    await until(page, () => __fake.held('fs_push_file') === 1);
    assert.equal(await page.textContent('.fb-transfer-label'), 'Copying big.bin — 512 KB / 1.0 MB');
    assert.equal(await page.$eval('.fb-transfer-fill', (e) => e.style.width), '50%');
    await page.evaluate(() => __fake.release('fs_push_file'));
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    const same = await page.evaluate(() => JSON.stringify(__fake.fileBytes('worker', '/srv/big.bin')) === JSON.stringify(__fake.fileBytes('local', '/home/u/proj/big.bin')));
    assert.ok(same);
    const pushes = await calls(page, 'fs_push_file');
    assert.deepEqual(pushes.map((c) => [c.args.headers.offset, c.args.length]), [['0', 262144], ['262144', 262144], ['524288', 262144], ['786432', 262144], ['1048576', 123]]);
    assert.deepEqual(pushes[0].args.headers, { path: encodeURIComponent('/srv/big.bin.quarnpart'), offset: '0', 'node-id': 'worker' });
    // Back from the node through pulls, four deep after the first full chunk; the
    // end flag on a reply stops the reader.
    await openBrowser(page, { startPath: '/home/u/other' }, 'home', [620, 20]);
    await page.evaluate(() => home.runTransfer('/srv/big.bin', 'worker', '/home/u/other', 'copy'));
    await until(page, () => __fake.fileBytes('local', '/home/u/other/big.bin')?.length === 1048576 + 123);
    const pulls = await calls(page, 'fs_pull_file');
    assert.deepEqual(pulls.map((c) => c.args.offset), [0, 262144, 524288, 786432, 1048576, 1310720, 1572864, 1835008].slice(0, pulls.length));
    assert.ok(pulls.length <= 8);
    assert.equal(await page.evaluate(() => JSON.stringify(__fake.fileBytes('local', '/home/u/other/big.bin')) === JSON.stringify(__fake.fileBytes('worker', '/srv/big.bin'))), true);
    assert.deepEqual(await page.evaluate(() => __fake.paths('local').filter((p) => p.endsWith('.quarnpart'))), []);
    assert.equal(await page.evaluate(() => __fake.openFiles()), 0);
  });

  test('conflicts: each answer, apply-to-all within one transfer, a fresh question for the next', async () => {
    const page = await openFilesPage(browser, {
      local: {
        '/a': 'dir', '/a/report.txt': 'new', '/a/d': 'dir', '/a/d/one': '1', '/a/d/two': '2',
        '/b': 'dir', '/b/report.txt': 'old', '/b/report copy.txt': 'older', '/b/d': 'dir', '/b/d/one': 'x', '/b/d/keep': 'k',
      },
    });
    await openBrowser(page, { startPath: '/b' });
    const answer = (button) => answerConflict(page, button);
    const transfer = (src) => page.evaluate((src) => fb.runTransfer(src, 'local', '/b', 'copy'), src);

    assert.equal(await page.evaluate(() => (files.askConflict('report.txt'), document.querySelector('.modal-label').textContent)), '"report.txt" already exists in this folder. What would you like to do?');
    await page.keyboard.press('Escape');

    await transfer('/a/report.txt');
    await answer('Keep both');
    await until(page, () => __fake.fileText('local', '/b/report copy 2.txt') === 'new');
    await transfer('/a/report.txt');
    await answer('Skip');
    await until(page, () => document.querySelectorAll('.fb-transfer.is-done').length === 2);
    assert.equal(await page.evaluate(() => __fake.fileText('local', '/b/report.txt')), 'old');
    await transfer('/a/report.txt');
    await answer('Cancel');
    await until(page, () => document.querySelector('.fb-transfer.is-error'));
    assert.equal(await page.textContent('.fb-transfer.is-error .fb-transfer-label'), 'Cancelled');
    await transfer('/a/report.txt');
    await answer('Replace');
    await until(page, () => __fake.fileText('local', '/b/report.txt') === 'new');
    // Replace on a folder merges.
    await transfer('/a/d');
    await answer('Replace');
    await until(page, () => __fake.fileText('local', '/b/d/two') === '2');
    assert.deepEqual(await page.evaluate(() => ['one', 'two', 'keep'].map((n) => __fake.fileText('local', '/b/d/' + n))), ['1', '2', 'k']);

    // Apply to all answers the later conflicts of one resolver, not another's.
    const asked = await page.evaluate(async () => {
      let count = 0;
      const ask = async () => (count++, { choice: 'skip', applyAll: true });
      const r = files.createConflictResolver(ask);
      const first = [await r('a', '/x'), await r('b', '/x'), await r('c', '/x')];
      const other = files.createConflictResolver(ask);
      await other('d', '/x');
      return { first, count };
    });
    assert.deepEqual(asked, { first: ['skip', 'skip', 'skip'], count: 2 });
    assert.equal(await page.evaluate(() => files.openOverlays.value), 0);
  });

  // One transfer meets its conflict twice when a node refuses to copy within
  // itself: the streamed copy asks again under the item's own name.
  test('apply-to-all in a real transfer: the dialog is asked once, the answer serves the second conflict', async () => {
    const start = {
      '/srv': 'dir', '/srv/d': 'dir', '/srv/d/one': '1', '/srv/d/two': '2',
      '/out': 'dir', '/out/d': 'dir', '/out/d/one': 'x', '/out/d/keep': 'k',
    };
    const kept = { '/out/d': 'dir', '/out/d/keep': 'k', '/out/d/one': 'x' };
    const source = { '/srv': 'dir', '/srv/d': 'dir', '/srv/d/one': '1', '/srv/d/two': '2', '/out': 'dir' };
    const cases = [
      { answers: [['Keep both', true]], copyTo: '/out/d copy', after: { ...source, ...kept, '/out/d copy': 'dir', '/out/d copy/one': '1', '/out/d copy/two': '2' } },
      { answers: [['Replace', true]], copyTo: '/out/d', after: { ...source, '/out/d': 'dir', '/out/d/keep': 'k', '/out/d/one': '1', '/out/d/two': '2' } },
      // Unticked, the same answer has to be given twice.
      { answers: [['Keep both', false], ['Keep both', false]], copyTo: '/out/d copy', after: { ...source, ...kept, '/out/d copy': 'dir', '/out/d copy/one': '1', '/out/d copy/two': '2' } },
      { answers: [['Skip', true]], copyTo: null, after: { ...source, ...kept } },
    ];
    for (const { answers, copyTo, after } of cases) {
      const label = answers.map(([b, all]) => `${b}${all ? ' (all)' : ''}`).join(', ');
      const page = await openFilesPage(browser, { worker: start }, { fail: { fs_copy_path: 'io: copy refused' } });
      await openBrowser(page, { startPath: '/out', nodeId: 'worker' });
      await page.evaluate(() => {
        window.asked = 0;
        new MutationObserver((changes) => {
          for (const c of changes) for (const n of c.addedNodes) if (n.classList?.contains('modal-overlay')) window.asked++;
        }).observe(document.body, { childList: true });
      });
      await page.evaluate(() => fb.runTransfer('/srv/d', 'worker', '/out', 'copy'));
      for (const [button, all] of answers) await answerConflict(page, button, all);
      await until(page, () => document.querySelector('.fb-transfer.is-done, .fb-transfer.is-error'));
      assert.equal(await page.textContent('.fb-transfer .fb-transfer-label'), 'Done', label);
      assert.equal(await page.evaluate(() => window.asked), answers.length, label);
      assert.equal(await page.evaluate(() => files.openOverlays.value), 0, label);
      assert.deepEqual((await calls(page, 'fs_copy_path')).map((c) => c.args.dst), copyTo === null ? [] : [copyTo], label);
      const tree = await page.evaluate(() => Object.fromEntries(__fake.paths('worker').map((p) => [p, __fake.fileText('worker', p)])));
      assert.deepEqual(tree, after, label);
      await page.close();
    }
  });

  test('a cancel during the third chunk leaves no partial and no target; a transfer onto, into or over a target being written is refused', async () => {
    const page = await openFilesPage(browser, { local: { '/a': 'dir', '/b': 'dir' }, worker: { '/srv': 'dir' } });
    await page.evaluate((n) => __fake.writeSized('worker', '/srv/f.bin', n), 5 * 262144);
    await openBrowser(page, { startPath: '/b' });
    await page.evaluate(() => __fake.hold('fs_pull_file', 2));
    await page.evaluate(() => fb.runTransfer('/srv/f.bin', 'worker', '/b', 'copy'));
    await until(page, () => __fake.held('fs_pull_file') >= 1);
    await page.evaluate(() => fb.runTransfer('/srv/f.bin', 'worker', '/b', 'copy'));
    await until(page, () => document.querySelector('.fb-transfer.is-error'));
    assert.equal(await page.textContent('.fb-transfer.is-error .fb-transfer-label'), 'Another transfer is writing /b/f.bin');
    await page.click('.fb-transfer:not(.is-error) .fb-transfer-cancel');
    await page.evaluate(() => __fake.release('fs_pull_file'));
    await until(page, () => document.querySelectorAll('.fb-transfer.is-error').length === 2);
    assert.deepEqual(await page.evaluate(() => __fake.paths('local')), ['/a', '/b']);
    assert.equal(await page.evaluate(() => __fake.openFiles()), 0);

    // Two folders being filled, /dst/A here and C:\dst\A on a Windows node,
    // while other transfers try to write beside, into or over them.
    const held = await openFilesPage(browser, {
      local: { '/': 'dir', '/dst': 'dir', '/dst/AB': 'dir', '/dst/a': 'dir', '/src': 'dir', '/src/x': 'x', '/src/A': 'dir', '/src/A/x': 'x', '/src/dst': 'dir', '/src/dst/x': 'x' },
      worker: { '/srv': 'dir', '/srv/A': 'dir', '/srv/A/f.bin': 'f', '/dst': 'dir', '/dst/A': 'dir' },
      win: { 'C:\\': 'dir', 'C:\\dst': 'dir', 'C:\\dst\\AB': 'dir' },
    });
    await held.evaluate(() => {
      __fake.hold('fs_pull_file');
      window.filling = [
        files.engine.startTransfer({ srcPath: '/srv/A', srcNodeId: 'worker', destDir: '/dst', mode: 'copy' }),
        files.engine.startTransfer({ srcPath: '/srv/A', srcNodeId: 'worker', destDir: 'C:\\dst', destNodeId: 'win', mode: 'copy' }),
      ];
    });
    await until(held, () => __fake.held('fs_pull_file') === 2);
    const cases = [
      // [source on this machine, destination node, destination folder, refusal or the file written]
      ['/src/x', 'local', '/dst/A', 'Another transfer is writing /dst/A/x'],
      ['/src/A', 'local', '/dst/A', 'Another transfer is writing /dst/A/A'],
      ['/src/A', 'local', '/dst', 'Another transfer is writing /dst/A'],
      ['/src/dst', 'local', '/', 'Another transfer is writing /dst'],
      ['/src/x', 'local', '/dst/AB', { '/dst/AB/x': 'x' }],
      ['/src/x', 'local', '/dst/a', { '/dst/a/x': 'x' }],
      ['/src/x', 'worker', '/dst/A', { '/dst/A/x': 'x' }],
      ['/src/x', 'win', 'c:\\DST\\a', 'Another transfer is writing c:\\DST\\a\\x'],
      ['/src/x', 'win', 'C:/dst/A', 'Another transfer is writing C:/dst/A\\x'],
      ['/src/dst', 'win', 'C:\\', 'Another transfer is writing C:\\dst'],
      ['/src/x', 'win', 'C:\\dst\\AB', { 'C:\\dst\\AB\\x': 'x' }],
    ];
    for (const [srcPath, destNodeId, destDir, outcome] of cases) {
      const row = `${srcPath} to ${destNodeId}:${destDir}`;
      const got = await held.evaluate(
        (r) =>
          files.engine
            .startTransfer({ ...r, mode: 'copy', resolveConflict: () => 'replace' })
            .done.then(() => 'done', (err) => files.engine.transferErrorText(err)),
        { srcPath, destNodeId, destDir },
      );
      assert.equal(got, typeof outcome === 'string' ? outcome : 'done', row);
      if (typeof outcome !== 'string')
        for (const [path, text] of Object.entries(outcome))
          assert.equal(await held.evaluate(([n, p]) => __fake.fileText(n, p), [destNodeId, path]), text, row);
    }
    const ends = await held.evaluate(() => {
      for (const t of filling) t.cancel();
      __fake.release('fs_pull_file');
      return Promise.all(filling.map((t) => t.done.then(() => 'done', (err) => files.engine.transferErrorText(err))));
    });
    assert.deepEqual(ends, ['Cancelled', 'Cancelled']);
    assert.deepEqual(await held.evaluate(() => [...__fake.paths('local'), ...__fake.paths('win')].filter((p) => p.endsWith('f.bin') || p.endsWith('.quarnpart'))), []);
    assert.equal(await held.evaluate(() => __fake.openFiles()), 0);
  });

  // Each road: this machine, to and from a node, and a node's own copy (which
  // the node refuses here, so that it is streamed). The old target stays
  // whole until the new one is: a cancel, a failed write or a failed read
  // leaves it as it was, and only an ending that completes replaces it.
  test('Replace keeps the old file until the new one is whole, on every road, for a file and inside a merged folder', async () => {
    const size = 3 * 262144 + 5;
    const roads = [['local', 'local'], ['local', 'worker'], ['worker', 'local'], ['worker', 'worker']];
    const endings = [
      ['cancel', null, 'Cancelled'],
      ['write fails', 'No space left on device (os error 28)', 'No space left on device (os error 28)'],
      ['read fails', 'Input/output error (os error 5)', 'Input/output error (os error 5)'],
      ['completes', null, 'done'],
    ];
    for (const [from, to] of roads) {
      const writeCmd = to === 'local' ? 'plugin:fs|write' : 'fs_push_file';
      const readCmd = from === 'local' ? 'plugin:fs|read' : 'fs_pull_file';
      for (const item of ['file', 'folder']) {
        for (const [ending, failure, outcome] of endings) {
          const row = `${item} from ${from} to ${to}, ${ending}`;
          const old = { '/b': 'dir', '/b/big.bin': 'old bytes', '/b/d': 'dir', '/b/d/a': 'old a', '/b/d/big.bin': 'old inner', '/b/d/keep': 'k' };
          const trees = from === to ? { [from]: { '/a': 'dir', '/a/d': 'dir', ...old } } : { [from]: { '/a': 'dir', '/a/d': 'dir' }, [to]: old };
          const page = await openFilesPage(browser, trees, { fail: { fs_copy_path: 'io: copy refused' } });
          await page.evaluate(
            ([n, size]) => {
              __fake.writeSized(n, '/a/big.bin', size);
              __fake.writeSized(n, '/a/d/a', 7);
              __fake.writeSized(n, '/a/d/big.bin', size);
            },
            [from, size],
          );
          // The folder's first file goes through whole (one write; two reads
          // here, the second finding the end, and one pull from a node, which
          // says it is the end; one copy_open within this machine); its
          // second meets the ending once its first chunk has been read.
          const src = item === 'file' ? '/a/big.bin' : '/a/d';
          const target = item === 'file' ? '/b/big.bin' : '/b/d/big.bin';
          // Within this machine the plugin copies each chunk in one call
          // (plugin:fs|copy_chunk, after the first, which copy_open moves);
          // the fake reads a fault set for plugin:fs|read or plugin:fs|write
          // as that chunk's read or write failing.
          const faulty = ending === 'read fails' ? readCmd : writeCmd;
          const here = from === 'local' && to === 'local';
          const hold = here ? 'plugin:fs|copy_chunk' : faulty;
          const before = item === 'file' || here ? 0 : hold === 'plugin:fs|read' ? 2 : 1;
          await page.evaluate(([c, n]) => __fake.hold(c, n), [hold, before + 1]);
          await page.evaluate(
            ([srcPath, srcNodeId, destNodeId]) =>
              (window.replacing = files.engine.startTransfer({ srcPath, srcNodeId, destDir: '/b', destNodeId, mode: 'copy', resolveConflict: () => 'replace' })),
            [src, from, to],
          );
          await until(page, (c) => __fake.held(c) >= 1, hold);
          assert.equal(await page.evaluate(([n, p]) => __fake.fileText(n, p), [to, target]), item === 'file' ? 'old bytes' : 'old inner', `${row}: while it is written`);
          if (ending === 'cancel') await page.evaluate(() => replacing.cancel());
          if (failure) await page.evaluate(([c, t]) => (__fake.state.fail[c] = t), [faulty, failure]);
          await page.evaluate((c) => __fake.release(c), hold);
          const got = await page.evaluate(() =>
            replacing.done.then((summary) => (summary.unreadable.length > 0 ? `done without ${summary.unreadable}` : 'done'), (err) => files.engine.transferErrorText(err)),
          );
          // Inside a folder, a file that cannot be read is left out and named.
          assert.equal(got, item === 'folder' && ending === 'read fails' ? 'done without big.bin' : outcome, row);
          const tree = await page.evaluate((n) => Object.fromEntries(__fake.paths(n).filter((p) => p.startsWith('/b')).map((p) => [p, __fake.fileText(n, p)])), to);
          const bytes = (p) => page.evaluate(([n, p]) => JSON.stringify(__fake.fileBytes(n, p)), [from, p]);
          const want = { ...old };
          if (item === 'folder') want['/b/d/a'] = await page.evaluate((n) => __fake.fileText(n, '/a/d/a'), from);
          if (ending === 'completes') want[target] = await page.evaluate(([n, p]) => __fake.fileText(n, p), [from, src === '/a/d' ? '/a/d/big.bin' : src]);
          assert.deepEqual(tree, want, row);
          if (ending === 'completes') assert.equal(await page.evaluate(([n, p]) => JSON.stringify(__fake.fileBytes(n, p)), [to, target]), await bytes(item === 'file' ? src : '/a/d/big.bin'), row);
          assert.equal(await page.evaluate(() => __fake.openFiles()), 0, row);
          await page.close();
        }
      }
    }
  });

  test('three run at once, a fourth waits with its card shown; a move between nodes removes the source', async () => {
    const page = await openFilesPage(browser, { local: { '/a': 'dir', '/a/1': '1', '/a/2': '2', '/a/3': '3', '/a/4': '4' }, worker: { '/srv': 'dir' } });
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => __fake.hold('plugin:fs|open'));
    await page.evaluate(() => ['1', '2', '3', '4'].forEach((n) => fb.runTransfer('/a/' + n, 'local', '/srv', 'move')));
    await until(page, () => __fake.held('plugin:fs|open') === 3);
    assert.equal(await page.locator('.fb-transfer').count(), 4);
    await page.clock.runFor(200);
    assert.equal(await page.evaluate(() => __fake.held('plugin:fs|open')), 3);
    await page.evaluate(() => __fake.release('plugin:fs|open'));
    await until(page, () => document.querySelectorAll('.fb-transfer.is-done').length === 4);
    assert.deepEqual(await page.evaluate(() => __fake.paths('worker')), ['/srv', '/srv/1', '/srv/2', '/srv/3', '/srv/4']);
    assert.deepEqual(await page.evaluate(() => __fake.paths('local')), ['/a']);
  });

  test('links to folders are not followed; an empty file reaches the node', async () => {
    const page = await openFilesPage(browser, { local: { '/a': 'dir', '/a/t': 'dir', '/a/t/f': 'f', '/a/t/e': '', '/a/t/loop': 'dir', '/a/t/loop/x': 'x' }, worker: { '/srv': 'dir' } });
    await page.evaluate(() => __fake.markLink('/a/t/loop'));
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => fb.runTransfer('/a/t', 'local', '/srv', 'copy'));
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    assert.deepEqual(await page.evaluate(() => __fake.paths('worker')), ['/srv', '/srv/t', '/srv/t/e', '/srv/t/f']);
    assert.equal(await page.evaluate(() => __fake.fileText('worker', '/srv/t/e')), '');
  });

  // A node lists a link to a folder as the folder: a loop of links looks
  // like folders without end. This machine's listing marks links, so its
  // folders are followed to any depth.
  test("a node's folders are followed 32 levels deep, the deeper ones named in the notice; a move keeps its source", async () => {
    const nested = (root, levels) => {
      const tree = { [root]: 'dir' };
      let path = `${root}/t`;
      for (let i = 0; i <= levels; i++, path += '/d') {
        tree[path] = 'dir';
        tree[`${path}/f`] = `level ${i}`;
      }
      return tree;
    };
    for (const mode of ['copy', 'move']) {
      const page = await openFilesPage(browser, { worker: nested('/srv', 40), local: { '/b': 'dir' } });
      await openBrowser(page, { startPath: '/b', nodeId: 'local' });
      await page.evaluate((m) => fb.runTransfer('/srv/t', 'worker', '/b', m), mode);
      await until(page, () => document.querySelector('.fb-transfer.is-done'));
      assert.equal(await page.textContent('.fb-transfer-label'),
        `Done — skipped 1 folder more than 32 levels deep (a link may lead back up): d${mode === 'move' ? '; the source was kept' : ''}`, mode);
      const copied = await page.evaluate(() => __fake.paths('local').filter((p) => p.endsWith('/f')));
      // The copied folder, then 32 levels below it, each with its file.
      assert.equal(copied.length, 33, mode);
      assert.equal(await page.evaluate((p) => __fake.fileText('local', p), `/b/t${'/d'.repeat(32)}/f`), 'level 32', mode);
      assert.ok(await page.evaluate(() => __fake.paths('worker').includes('/srv/t')), mode);
      await page.close();
    }
    // Nothing on this machine is bounded.
    const page = await openFilesPage(browser, { local: nested('/a', 40), worker: { '/srv': 'dir' } });
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => fb.runTransfer('/a/t', 'local', '/srv', 'copy'));
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    assert.equal(await page.textContent('.fb-transfer-label'), 'Done');
    assert.equal(await page.evaluate(() => __fake.paths('worker').filter((p) => p.endsWith('/f')).length), 41);
  });

  test('pipes, sockets and devices are not read: left out of a folder with a notice, refused alone, and a move keeps its source', async () => {
    const FIFO = '<fifo>';
    const routes = [
      ['local', '/a', 'local', '/b'],
      ['local', '/a', 'worker', '/dst'],
      ['worker', '/srv', 'local', '/b'],
      ['worker', '/srv', 'worker', '/dst'],
    ];
    for (const [from, root, to, dest] of routes) {
      const tree = { [root]: 'dir', [`${root}/t`]: 'dir', [`${root}/t/f`]: 'f', [`${root}/t/p`]: FIFO };
      const files = from === to ? { [from]: { ...tree, [dest]: 'dir' } } : { [from]: tree, [to]: { [dest]: 'dir' } };
      const page = await openFilesPage(browser, files);
      await openBrowser(page, { startPath: dest, nodeId: to });
      await page.evaluate(({ src, from, dest }) => fb.runTransfer(src, from, dest, 'copy'), { src: `${root}/t`, from, dest });
      await until(page, () => document.querySelector('.fb-transfer.is-done'));
      const route = `${from} to ${to}`;
      assert.equal(await page.textContent('.fb-transfer-label'), 'Done — skipped 1 item that is not a regular file: p', route);
      assert.equal(await page.evaluate(({ to, dest }) => __fake.fileText(to, `${dest}/t/f`), { to, dest }), 'f', route);
      const left = await page.evaluate(({ to, dest }) => __fake.paths(to).filter((p) => p.startsWith(`${dest}/t/p`)), { to, dest });
      assert.deepEqual(left, [], route);
      // The notice stays until it is dismissed.
      await page.clock.runFor(3000);
      await page.click('.fb-transfer-cancel[title="Dismiss"]');
      assert.equal(await page.locator('.fb-transfer').count(), 0, route);
      await page.close();
    }

    const page = await openFilesPage(browser, { local: { '/a': 'dir', '/a/p': FIFO, '/a/t': 'dir', '/a/t/f': 'f', '/a/t/p': FIFO }, worker: { '/srv': 'dir' } });
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => fb.runTransfer('/a/p', 'local', '/srv', 'copy'));
    await until(page, () => document.querySelector('.fb-transfer.is-error'));
    assert.equal(await page.textContent('.fb-transfer-label'), '"p" is not a regular file (a pipe, socket or device) and cannot be copied');
    assert.deepEqual(await page.evaluate(() => __fake.paths('worker')), ['/srv']);
    await page.evaluate(() => fb.runTransfer('/a/t', 'local', '/srv', 'move'));
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    assert.equal(await page.textContent('.fb-transfer.is-done .fb-transfer-label'), 'Done — skipped 1 item that is not a regular file: p; the source was kept');
    assert.deepEqual(await page.evaluate(() => __fake.paths('worker')), ['/srv', '/srv/t', '/srv/t/f']);
    assert.deepEqual(await page.evaluate(() => __fake.paths('local')), ['/a', '/a/p', '/a/t', '/a/t/f', '/a/t/p']);
  });

  test('reads run one chunk ahead of the pushes: byte-exact, and a push or a read failing midway leaves neither target nor partial', async () => {
    const size = 5 * 262144 + 17;
    const page = await openFilesPage(browser, { local: { '/a': 'dir' }, worker: { '/srv': 'dir' } });
    await page.evaluate((n) => __fake.writeSized('local', '/a/f.bin', n), size);
    await openBrowser(page, { startPath: '/srv', nodeId: 'worker' });
    await page.evaluate(() => fb.runTransfer('/a/f.bin', 'local', '/srv', 'copy'));
    await until(page, () => document.querySelector('.fb-transfer.is-done'));
    assert.equal(await page.evaluate(() => JSON.stringify(__fake.fileBytes('worker', '/srv/f.bin')) === JSON.stringify(__fake.fileBytes('local', '/a/f.bin'))), true);
    // The read of each next chunk goes out before the push of the one before it.
    const io = (await page.evaluate(() => __fake.calls().map((c) => c.cmd))).filter((c) => c === 'plugin:fs|read' || c === 'fs_push_file');
    assert.deepEqual(io, ['plugin:fs|read', 'plugin:fs|read', 'fs_push_file', 'plugin:fs|read', 'fs_push_file', 'plugin:fs|read', 'fs_push_file',
      'plugin:fs|read', 'fs_push_file', 'plugin:fs|read', 'fs_push_file', 'plugin:fs|read', 'fs_push_file']);
    // From the third read on, each chunk's two parts were copied into the
    // chunk two before it, whose push had ended: three full chunks and the
    // last 17 bytes (the first two reads had nothing to reuse, the last one
    // got no bytes).
    assert.equal(await page.evaluate(() => __fake.state.placedBytes), 3 * 262144 + 17);

    // The third push fails while the fourth chunk is already read, and no
    // chunk further; then the fourth read fails while the third chunk is
    // being pushed. Each leaves only what was there before.
    const failures = [
      ['fs_push_file', 2, 'io: No space left on device (os error 28)'],
      ['plugin:fs|read', 3, 'failed to read: Input/output error (os error 5)'],
    ];
    for (const [cmd, passed, text] of failures) {
      const before = (await calls(page, 'plugin:fs|read')).length;
      const errors = await page.evaluate(() => document.querySelectorAll('.fb-transfer.is-error').length);
      await page.evaluate(([c, n]) => __fake.hold(c, n), [cmd, passed]);
      await page.evaluate(() => fb.runTransfer('/a/f.bin', 'local', '/srv', 'copy'));
      await page.click('.modal-actions .modal-btn:text-is("Keep both")');
      await until(page, (c) => __fake.held(c) === 1, cmd);
      assert.equal((await calls(page, 'plugin:fs|read')).length, before + 4, cmd);
      await page.evaluate(([c, t]) => (__fake.state.fail[c] = t), [cmd, text]);
      await page.evaluate((c) => __fake.release(c), cmd);
      await until(page, (n) => document.querySelectorAll('.fb-transfer.is-error').length > n, errors);
      const labels = await page.$$eval('.fb-transfer.is-error .fb-transfer-label', (ls) => ls.map((l) => l.textContent));
      assert.ok(labels.includes(text), `${cmd}: ${labels}`);
      await page.evaluate((c) => delete __fake.state.fail[c], cmd);
      assert.deepEqual(await page.evaluate(() => __fake.paths('worker')), ['/srv', '/srv/f.bin'], cmd);
      assert.equal(await page.evaluate(() => __fake.openFiles()), 0, cmd);
    }
  });

  // Between two folders of this machine the plugin moves the bytes: a file
  // costs one call for its first chunk and one for each further chunk, and
  // the files of a folder one call each, every call placing the file before
  // it; what the Part tests between the steps stays the same.
  test('within this machine the plugin copies a file in one call a chunk and a folder of small files in one call a file', async () => {
    const size = 3 * 262144 + 9;
    const small = { '/a': 'dir', '/a/d': 'dir', '/a/d/s': 'dir', '/b': 'dir' };
    for (let i = 0; i < 20; i++) small[`/a/d/f${String(i).padStart(2, '0')}`] = `file ${i}`;
    small['/a/d/s/inner'] = 'inner';
    const page = await openFilesPage(browser, { local: small });
    await page.evaluate((n) => __fake.writeSized('local', '/a/big.bin', n), size);
    await openBrowser(page, { startPath: '/b' });
    const copy = (src) =>
      page.evaluate((srcPath) => files.engine.startTransfer({ srcPath, destDir: '/b', mode: 'copy' }).done.then(() => 'done', (err) => files.engine.transferErrorText(err)), src);
    const io = async (from) => (await page.evaluate(() => __fake.calls().map((c) => c.cmd))).slice(from).filter((c) => /^plugin:fs\|(copy_|read$|write$|open$|rename$)/.test(c));
    let mark = await page.evaluate(() => __fake.calls().length);
    assert.equal(await copy('/a/big.bin'), 'done');
    assert.equal(await page.evaluate(() => JSON.stringify(__fake.fileBytes('local', '/b/big.bin')) === JSON.stringify(__fake.fileBytes('local', '/a/big.bin'))), true);
    assert.deepEqual(await io(mark), ['plugin:fs|copy_open', 'plugin:fs|copy_chunk', 'plugin:fs|copy_chunk', 'plugin:fs|copy_chunk', 'plugin:fs|copy_place']);

    mark = await page.evaluate(() => __fake.calls().length);
    assert.equal(await copy('/a/d'), 'done');
    const opens = (await calls(page, 'plugin:fs|copy_open')).slice(-21);
    // The folder's listed order: the folder s first, then the files by name;
    // each open after the first in a folder places the one before.
    assert.deepEqual(opens.map((c) => [c.args.source, c.args.place === undefined]), [
      ['/a/d/s/inner', true],
      ...Array.from({ length: 20 }, (_, i) => [`/a/d/f${String(i).padStart(2, '0')}`, i === 0]),
    ]);
    assert.deepEqual(await io(mark), [...Array(21).fill('plugin:fs|copy_open').flatMap((c, i) => (i === 0 ? [c, 'plugin:fs|copy_place'] : [c])), 'plugin:fs|copy_place']);
    const tree = await page.evaluate(() => Object.fromEntries(__fake.paths('local').filter((p) => p.startsWith('/b/d')).map((p) => [p, __fake.fileText('local', p)])));
    const want = Object.fromEntries(Object.entries(small).filter(([p]) => p.startsWith('/a/d')).map(([p, v]) => ['/b' + p.slice(2), v]));
    assert.deepEqual(tree, want);
    assert.equal(await page.evaluate(() => __fake.openFiles()), 0);

    // A cancel while the third chunk is moved leaves neither target nor
    // partial; so does one while a folder's file waits to be placed, which
    // keeps the files placed before it.
    // Copies srcPath into /b, cancelled while the call `cmd` after the
    // first `passed` ones is held; answers how the transfer ended.
    const cancelWhileHeld = async (srcPath, cmd, passed) => {
      await page.evaluate(([c, n]) => __fake.hold(c, n), [cmd, passed]);
      const ended = page.evaluate((src) => {
        const t = files.engine.startTransfer({ srcPath: src, destDir: '/b', mode: 'copy', resolveConflict: () => 'keep-both' });
        window.cancelHeld = t.cancel;
        return t.done.then(() => 'done', (err) => files.engine.transferErrorText(err));
      }, srcPath);
      await until(page, (c) => __fake.held(c) === 1, cmd);
      await page.evaluate(() => cancelHeld());
      await page.evaluate((c) => __fake.release(c), cmd);
      return ended;
    };
    assert.equal(await cancelWhileHeld('/a/big.bin', 'plugin:fs|copy_chunk', 1), 'Cancelled');
    assert.deepEqual(await page.evaluate(() => __fake.paths('local').filter((p) => p.startsWith('/b/big'))), ['/b/big.bin']);

    assert.equal(await cancelWhileHeld('/a/d', 'plugin:fs|copy_open', 5), 'Cancelled');
    // The open held at the cancel had been asked, after the last test, to
    // place f03: s/inner and f00 to f03 are in place; f04, which then waited
    // to be placed, went.
    assert.deepEqual(await page.evaluate(() => __fake.paths('local').filter((p) => p.startsWith('/b/d copy'))),
      ['/b/d copy', '/b/d copy/f00', '/b/d copy/f01', '/b/d copy/f02', '/b/d copy/f03', '/b/d copy/s', '/b/d copy/s/inner']);
    assert.equal(await page.evaluate(() => __fake.openFiles()), 0);

    // A write that fails in a folder's file fails the transfer and leaves no
    // partial file; a read that fails leaves the file out and names it.
    for (const [fault, text, outcome] of [
      ['plugin:fs|write', 'failed to write: No space left on device (os error 28)', 'failed to write: No space left on device (os error 28)'],
      ['plugin:fs|read', 'failed to read: Input/output error (os error 5)', 'done without 21'],
    ]) {
      await page.evaluate(([c, t]) => (__fake.state.fail[c] = t), [fault, text]);
      const got = await page.evaluate(() =>
        files.engine.startTransfer({ srcPath: '/a/d', destDir: '/b', mode: 'copy', resolveConflict: () => 'keep-both' }).done.then(
          (summary) => (summary.unreadable.length > 0 ? `done without ${summary.unreadable.length}` : 'done'),
          (err) => files.engine.transferErrorText(err),
        ),
      );
      await page.evaluate((c) => delete __fake.state.fail[c], fault);
      assert.equal(got, outcome, fault);
      assert.deepEqual(await page.evaluate(() => __fake.paths('local').filter((p) => p.endsWith('.quarnpart'))), [], fault);
      assert.equal(await page.evaluate(() => __fake.openFiles()), 0, fault);
    }
  });
});
