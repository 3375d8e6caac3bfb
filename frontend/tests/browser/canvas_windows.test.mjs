import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';

// A 1600 x 900 layer with its canvas and a count of layout changes.
async function openCanvas(browser) {
  const page = await browser.openKit();
  await page.setViewportSize({ width: 1700, height: 1000 });
  await page.evaluate(() => {
    const layer = document.createElement('div');
    layer.id = 'layer';
    Object.assign(layer.style, { position: 'absolute', left: '0', top: '0', width: '1600px', height: '900px' });
    document.body.append(layer);
    const canvas = window.kit.createFeatherCanvas(layer);
    window.t = { canvas, changes: 0, handles: [], log: [] };
    canvas.onLayoutChange(() => window.t.changes++);
    window.open1 = (opts = {}) => {
      const h = canvas.createFeather({ title: 'zsh', ...opts });
      h.onFocus(() => window.t.log.push(`focus ${h.id}`));
      h.onMinimizeChange((m) => window.t.log.push(`min ${h.id} ${m}`));
      window.t.handles.push(h);
      return h.id;
    };
  });
  return page;
}

const rect = (page, i) => page.evaluate((n) => window.t.handles[n].getRect(), i);
const changes = (page) => page.evaluate(() => window.t.changes);
const zs = (page) => page.evaluate(() => window.t.handles.map((h) => Number(h.root.style.zIndex)));
const box = (page, i, sel) =>
  page.evaluate(([n, s]) => {
    const b = window.t.handles[n].root.querySelector(s).getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, [i, sel]);

async function drag(page, from, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx / 2, from.y + dy / 2);
  await page.mouse.move(from.x + dx, from.y + dy);
  await page.mouse.up();
}

describe('feather windows', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('new windows take the first free slot, then cascade; each creation emits twice', async () => {
    const page = await openCanvas(browser);
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.open1());
    const rects = await page.evaluate(() => window.t.handles.map((h) => h.getRect()));
    assert.deepEqual(rects.map((r) => [r.x, r.y, r.width, r.height]), [
      [4, 4, 792, 444], [800, 4, 792, 444], [4, 452, 792, 444], [800, 452, 792, 444], [4, 4, 792, 444], [36, 36, 792, 444],
    ]);
    assert.equal(await changes(page), 12);
    assert.deepEqual(await zs(page), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(await page.evaluate(() => window.t.handles.map((h) => h.id)), [0, 1, 2, 3, 4, 5]);
    assert.equal(await page.locator('.term-window.is-active').count(), 1);
    // Creation runs no focus callbacks: none could be registered before it.
    assert.deepEqual(await page.evaluate(() => window.t.log), []);
  });

  test('the element tree and its buttons', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => window.open1());
    const tree = await page.evaluate(() => {
      const w = window.t.handles[0].root;
      return {
        tag: w.tagName,
        children: [...w.children].map((c) => c.className),
        bar: [...w.querySelector('.term-titlebar').children].map((c) => c.className),
        labels: [...w.querySelectorAll('button')].map((b) => [b.type, b.title, b.getAttribute('aria-label')]),
      };
    });
    assert.equal(tree.tag, 'SECTION');
    assert.deepEqual(tree.children, [
      'term-titlebar', 'term-body', 'term-resize',
      ...['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'].map((n) => `term-resize-handle term-resize-${n}`),
    ]);
    assert.deepEqual(tree.bar, ['term-node-icon', 'term-title', 'term-node-name', 'term-actions', 'term-ctrl term-min', 'term-ctrl term-max', 'term-ctrl term-move', 'term-close']);
    assert.deepEqual(tree.labels.map((l) => l[1]), ['Minimize', 'Maximize', 'Move to wing…', 'Close feather']);
    assert.ok(tree.labels.every(([type, title, aria]) => type === 'button' && title === aria));
  });

  test('dragging snaps to the grid, stays inside, and saves once at release', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => window.open1({ width: 400, height: 300 }));
    const before = await changes(page);
    await drag(page, await box(page, 0, '.term-title'), 101, 55);
    assert.deepEqual(await rect(page, 0), { x: 104, y: 60, width: 400, height: 300 });
    assert.equal(await changes(page), before + 1);
    await drag(page, await box(page, 0, '.term-title'), 5000, -5000);
    assert.deepEqual(await rect(page, 0), { x: 1196, y: 4, width: 400, height: 300 });
    await drag(page, await box(page, 0, '.term-title'), -5000, 0);
    assert.equal((await rect(page, 0)).x, 4);
    assert.equal(await changes(page), before + 3);
    // A press that does not move still ends in one change.
    await drag(page, await box(page, 0, '.term-title'), 0, 0);
    assert.equal(await changes(page), before + 4);
  });

  test('resizing by handles: the west edge keeps the right edge, the minimum holds', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => window.open1({ rect: { x: 100, y: 100, width: 400, height: 300 } }));
    const before = await changes(page);
    await drag(page, await box(page, 0, '.term-resize-w'), 30, 0);
    assert.deepEqual(await rect(page, 0), { x: 128, y: 100, width: 372, height: 300 });
    await drag(page, await box(page, 0, '.term-resize-se'), -1000, -1000);
    assert.deepEqual(await rect(page, 0), { x: 128, y: 100, width: 256, height: 160 });
    await drag(page, await box(page, 0, '.term-resize-n'), 0, -40);
    assert.deepEqual(await rect(page, 0), { x: 128, y: 60, width: 256, height: 200 });
    assert.equal(await changes(page), before + 3);
    // A handle press does not raise the window.
    await page.evaluate(() => window.open1({ rect: { x: 800, y: 500, width: 300, height: 200 } }));
    await drag(page, await box(page, 0, '.term-resize-e'), 8, 0);
    assert.deepEqual(await zs(page), [1, 2]);
  });

  test('edge fill on double-click, and nothing when already filled', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      window.open1({ rect: { x: 100, y: 100, width: 400, height: 300 } });
      window.open1({ rect: { x: 900, y: 200, width: 300, height: 300 } });
    });
    const east = await box(page, 0, '.term-resize-e');
    const before = await changes(page);
    await page.mouse.dblclick(east.x, east.y);
    assert.deepEqual(await rect(page, 0), { x: 100, y: 100, width: 796, height: 300 });
    assert.equal(await page.evaluate(() => window.t.handles[0].root.classList.contains('is-arranging')), true);
    await page.clock.runFor(220);
    assert.equal(await page.evaluate(() => window.t.handles[0].root.classList.contains('is-arranging')), false);
    assert.ok((await changes(page)) > before);
    const east2 = await box(page, 0, '.term-resize-e');
    await page.mouse.dblclick(east2.x, east2.y);
    assert.deepEqual(await rect(page, 0), { x: 100, y: 100, width: 796, height: 300 });
    // No fill ran: the window is not animating.
    assert.equal(await page.evaluate(() => window.t.handles[0].root.classList.contains('is-arranging')), false);
  });

  test('maximise, minimise and restore keep their state and their button', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => window.open1({ rect: { x: 100, y: 100, width: 400, height: 300 } }));
    await page.click('.term-max');
    assert.deepEqual(await rect(page, 0), { x: 4, y: 4, width: 1592, height: 892 });
    assert.equal(await page.getAttribute('.term-max', 'title'), 'Restore');
    assert.deepEqual(await page.evaluate(() => window.t.handles[0].getRestoreRect()), { x: 100, y: 100, width: 400, height: 300 });
    // While maximised the title bar does not drag.
    await drag(page, await box(page, 0, '.term-title'), 50, 50);
    assert.deepEqual(await rect(page, 0), { x: 4, y: 4, width: 1592, height: 892 });

    await page.click('.term-min');
    assert.equal(await page.locator('.term-window.is-minimized').count(), 1);
    assert.equal(await page.locator('.term-window.is-active').count(), 0);
    assert.equal(await page.evaluate(() => window.t.handles[0].root.style.zIndex), '1', 'a minimised window keeps its z-index');
    await page.evaluate(() => window.t.handles[0].restoreOrFocus());
    assert.equal(await page.evaluate(() => window.t.handles[0].isMaximized()), true);
    assert.equal(await page.getAttribute('.term-max', 'title'), 'Restore');
    // Maximising raises, so does every press that reaches the window (the failed drag).
    assert.deepEqual(await page.evaluate(() => window.t.log), ['focus 0', 'focus 0', 'min 0 true', 'min 0 false', 'focus 0']);

    const before = await changes(page);
    const title = await box(page, 0, '.term-title');
    await page.mouse.dblclick(title.x, title.y);
    assert.deepEqual(await rect(page, 0), { x: 100, y: 100, width: 400, height: 300 });
    assert.equal(await page.getAttribute('.term-max', 'title'), 'Maximize');
    assert.equal(await page.evaluate(() => window.t.handles[0].getRestoreRect()), null);
    assert.ok((await changes(page)) > before);
    // A double-click on a button does not toggle maximising.
    await page.dblclick('.term-move');
    assert.equal(await page.evaluate(() => window.t.handles[0].isMaximized()), false);
  });

  test('title-bar buttons neither drag nor raise', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      window.open1({ rect: { x: 100, y: 100, width: 400, height: 300 } });
      window.open1({ rect: { x: 600, y: 100, width: 400, height: 300 } });
    });
    await drag(page, await box(page, 0, '.term-move'), 40, 40);
    assert.deepEqual(await rect(page, 0), { x: 100, y: 100, width: 400, height: 300 });
    assert.deepEqual(await zs(page), [1, 2]);
    await page.mouse.click((await box(page, 0, '.term-body')).x, (await box(page, 0, '.term-body')).y);
    assert.deepEqual(await zs(page), [3, 2]);
  });

  test('raising past 900 renumbers in stacking order, minimised windows included', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) window.open1();
      const [a, b, c] = window.t.handles;
      a.root.style.zIndex = '899';
      b.root.style.zIndex = '10';
      c.root.style.zIndex = '900';
      window.t.canvas.topZ = 900;
      b.focus();
    });
    assert.deepEqual(await zs(page), [2, 4, 3]);
    await page.evaluate(() => window.t.handles[2].root.querySelector('.term-min').click());
    assert.equal(await page.locator('.term-window.is-active').count(), 1, 'the minimised window was not the active one');
  });

  test('Tidy un-maximises, packs tallest first, leaves minimised windows alone', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      window.open1({ rect: { x: 300, y: 300, width: 400, height: 200 } });
      window.open1({ rect: { x: 50, y: 500, width: 400, height: 350 } });
      window.open1({ rect: { x: 900, y: 100, width: 400, height: 300 }, maximized: true, restoreRect: { x: 900, y: 100, width: 500, height: 300 } });
      window.open1({ rect: { x: 77, y: 77, width: 300, height: 300 }, minimized: true });
    });
    const before = await changes(page);
    const zBefore = await zs(page);
    await page.evaluate(() => window.t.canvas.arrange());
    const rects = await page.evaluate(() => window.t.handles.map((h) => h.getRect()));
    assert.deepEqual(rects, [
      { x: 912, y: 4, width: 400, height: 200 },
      { x: 4, y: 4, width: 400, height: 350 },
      { x: 408, y: 4, width: 500, height: 300 },
      { x: 77, y: 77, width: 300, height: 300 },
    ]);
    assert.equal(await changes(page), before + 2, 'the un-maximise, then Tidy itself');
    assert.deepEqual(await zs(page), zBefore);
    assert.equal(await page.locator('.term-window.is-arranging').count(), 3);
    await page.clock.runFor(220);
    assert.equal(await page.locator('.term-window.is-arranging').count(), 0);
  });

  test('closing: the guard is asked by the button, not by the handle', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      window.open1();
      window.open1();
      window.t.answers = [];
      for (const h of window.t.handles) {
        h.onClose(() => window.t.log.push(`close ${h.id}`));
        h.setCloseGuard(() => window.t.answers.shift());
      }
      window.t.answers.push(false);
    });
    await page.click('.term-window >> nth=0 >> .term-close');
    assert.equal(await page.locator('.term-window').count(), 2);
    await page.evaluate(() => window.t.answers.push(Promise.resolve(true)));
    await page.click('.term-window >> nth=0 >> .term-close');
    await page.waitForFunction(() => document.querySelectorAll('.term-window').length === 1);
    await page.evaluate(() => {
      window.t.handles[1].close();
      window.t.handles[1].close();
    });
    assert.equal(await page.locator('.term-window').count(), 0);
    assert.deepEqual((await page.evaluate(() => window.t.log)).filter((l) => l.startsWith('close')), ['close 0', 'close 1']);
  });

  test('occlusion and the node indicator', async () => {
    const page = await openCanvas(browser);
    await page.evaluate(() => {
      window.open1({ rect: { x: 100, y: 100, width: 400, height: 300 } });
      window.open1({ rect: { x: 500, y: 100, width: 400, height: 300 } });
      window.open1({ rect: { x: 450, y: 350, width: 400, height: 300 } });
    });
    assert.deepEqual(await page.evaluate(() => window.t.handles.map((h) => h.isOccluded())), [true, true, false]);
    const node = await page.evaluate(() => {
      const h = window.t.handles[0];
      const read = () => {
        const i = h.root.querySelector('.term-node-icon');
        const n = h.root.querySelector('.term-node-name');
        return [i.className, i.hidden, i.title, n.hidden, n.textContent];
      };
      const out = [];
      h.setNodeIndicator({});
      out.push(read());
      h.setNodeIndicator({ remote: { name: 'build', status: 'offline' } });
      out.push(read());
      h.setNodeIndicator({ remote: {} });
      out.push(read());
      h.setNodeIndicator(null);
      out.push(read());
      return out;
    });
    assert.deepEqual(node, [
      ['term-node-icon is-local', false, 'Runs on this device (local)', true, ''],
      ['term-node-icon is-remote is-offline', false, 'Runs on build — offline', false, 'build'],
      ['term-node-icon is-remote', false, 'Runs on a remote worker', true, ''],
      ['term-node-icon', true, '', true, ''],
    ]);
  });
});
