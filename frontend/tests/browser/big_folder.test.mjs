import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test, until } from './harness.mjs';
import { openBrowser, openFilesPage } from './files_fixtures.mjs';

const COUNT = 10_000;
const WORDS = ['apple', 'Banana', 'cherry', 'DATE', 'elder', 'Fig'];

// A folder of 10,000 entries, one in 25 a folder, named so that the order
// of their lower-cased names is the same in every collation (a word of
// letters, a dash, digits of one width), and made in an order that is no
// sorted one: the order a file system gives. Answers the fixture and the
// names in the browser's order: folders first, then by lower-cased name.
function bigFolder(node, root) {
  const tree = { [root]: 'dir' };
  const folders = [];
  const files = [];
  for (let k = 0; k < COUNT; k++) {
    const i = (k * 7919) % COUNT;
    const isDir = i % 25 === 0;
    const name = `${WORDS[(i * 5) % WORDS.length]}-${String(i).padStart(5, '0')}${isDir ? '' : '.txt'}`;
    tree[`${root}/${name}`] = isDir ? 'dir' : 'x';
    (isDir ? folders : files).push(name);
  }
  const byLowerName = (a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : 1);
  return { fixture: { [node]: tree }, order: [...folders.sort(byLowerName), ...files.sort(byLowerName)] };
}

const shownNames = (page) =>
  page.$$eval('.fb-list .fb-row:not(.is-parent) .fb-row-name', (els) => els.map((e) => e.textContent));

// What is in sight at the list's bottom edge is a row, not the blank of
// rows still to be made.
const rowInSight = () => {
  const list = document.querySelector('.fb-list');
  const box = list.getBoundingClientRect();
  return !!document.elementFromPoint(box.left + 40, box.bottom - 12)?.closest('.fb-row');
};

// Reads the list from top to bottom as a user scrolls through it: each view
// starts at the last row made for the view before, so each view's rows go
// on from those before it. Answers the names and the most rows that were
// elements at once.
async function readWholeList(page) {
  await page.evaluate(() => (document.querySelector('.fb-list').scrollTop = 0));
  const seen = [];
  let most = 0;
  for (;;) {
    await until(page, rowInSight);
    const view = await page.evaluate(() => {
      const list = document.querySelector('.fb-list');
      const rows = [...list.querySelectorAll('.fb-row:not(.is-parent)')];
      const names = rows.map((r) => r.querySelector('.fb-row-name').textContent);
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return { names, atEnd: true };
      const head = list.querySelector('.fb-head').getBoundingClientRect().height;
      list.scrollTop += Math.max(1, rows.at(-1).getBoundingClientRect().top - list.getBoundingClientRect().top - head);
      return { names, atEnd: false };
    });
    most = Math.max(most, view.names.length);
    if (seen.length === 0) seen.push(...view.names);
    else {
      const at = view.names.indexOf(seen.at(-1));
      assert.ok(at >= 0, `the rows after ${seen.at(-1)} follow on from it`);
      seen.push(...view.names.slice(at + 1));
    }
    if (view.atEnd) return { seen, most };
  }
}

describe('a folder of ten thousand entries', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  for (const [where, node, root] of [
    ['on this machine', 'local', '/home/u/big'],
    ['on a node', 'worker', '/srv/big'],
  ]) {
    test(`is listed whole and in order ${where}`, async () => {
      const { fixture, order } = bigFolder(node, root);
      const page = await openFilesPage(browser, { local: { '/home': 'dir', '/home/u': 'dir' }, ...fixture });
      await openBrowser(page, node === 'local' ? { startPath: root } : { startPath: root, nodeId: node });
      const { seen, most } = await readWholeList(page);
      assert.equal(seen.length, COUNT);
      assert.deepEqual(seen, order);
      // Only the rows around the view are elements at any time.
      assert.ok(most < 1000, `${most} rows were elements at once`);
    });
  }

  test('keeps its selection and its place while it scrolls and refreshes', async () => {
    const { fixture, order } = bigFolder('local', '/home/u/big');
    const page = await openFilesPage(browser, { local: { '/home': 'dir', '/home/u': 'dir', ...fixture.local } });
    await openBrowser(page, { startPath: '/home/u/big' });
    const far = order[6000];
    await page.evaluate(() => (document.querySelector('.fb-list').scrollTop = 6000 * 24));
    await until(page, (name) => [...document.querySelectorAll('.fb-row-name')].some((e) => e.textContent === name), far);
    await page.click(`.fb-row[data-path="/home/u/big/${far}"]`);
    assert.equal(await page.textContent('.fb-actions-name'), far);
    // Far away and back: the row is made again, marked.
    await page.evaluate(() => (document.querySelector('.fb-list').scrollTop = 0));
    await until(page, (name) => ![...document.querySelectorAll('.fb-row-name')].some((e) => e.textContent === name), far);
    await page.evaluate(() => (document.querySelector('.fb-list').scrollTop = 6000 * 24));
    await until(page, (name) => document.querySelector(`.fb-row.is-selected .fb-row-name`)?.textContent === name, far);
    assert.equal(await page.locator('.fb-row.is-selected').count(), 1);
    // A refresh keeps the place in the list and the mark.
    const place = await page.evaluate(() => document.querySelector('.fb-list').scrollTop);
    await page.evaluate(() => __fake.writeText('local', '/home/u/big/apple-99999.txt', 'new'));
    await page.evaluate(() => fb.refresh());
    await until(page, rowInSight);
    assert.equal(await page.evaluate(() => document.querySelector('.fb-list').scrollTop), place);
    assert.equal(await page.textContent('.fb-row.is-selected .fb-row-name'), far);
  });
});
