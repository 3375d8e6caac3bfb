import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';

const R = (x, y, width, height) => ({ x, y, width, height });

describe('canvas geometry', () => {
  let browser;
  let page;
  before(async () => {
    browser = await startBrowser();
    page = await browser.openKit();
  });
  after(() => browser.close());

  const run = (fn, args) => page.evaluate(([name, a]) => window.kit.geometry[name](...a), [fn, args]);

  test('snapping to the grid rounds halves up', async () => {
    for (const [v, want] of [[2, 4], [6, 8], [-2, 0], [-6, -4], [1, 0], [3, 4], [370, 372], [0, 0]]) {
      assert.equal(await run('snapToGrid', [v]), want, `snap ${v}`);
    }
  });

  test('constrain keeps the minimum and the padding, in that order', async () => {
    const cases = [
      [R(1200, 10, 400, 300), { width: 1600, height: 900 }, R(1196, 10, 400, 300)],
      [R(-50, -50, 400, 300), { width: 1600, height: 900 }, R(4, 4, 400, 300)],
      [R(10, 10, 100, 50), { width: 1600, height: 900 }, R(10, 10, 256, 160)],
      [R(10, 10, 560, 368), { width: 500, height: 300 }, R(4, 4, 492, 292)],
      // A canvas smaller than the minimum: the minimum wins and the window sits at the padding.
      [R(50, 50, 400, 300), { width: 200, height: 100 }, R(4, 4, 256, 160)],
    ];
    for (const [r, b, want] of cases) assert.deepEqual(await run('constrainRect', [r, b]), want, JSON.stringify([r, b]));
  });

  test('the default size is a quadrant, or the fallback per axis', async () => {
    const cases = [
      [{ width: 1600, height: 900 }, { width: 792, height: 444 }],
      [{ width: 500, height: 300 }, { width: 560, height: 368 }],
      [{ width: 1600, height: 300 }, { width: 792, height: 368 }],
      [{ width: 0, height: 0 }, { width: 560, height: 368 }],
    ];
    for (const [b, want] of cases) assert.deepEqual(await run('quadrantSize', [b]), want, JSON.stringify(b));
  });

  test('free slots: topmost row, leftmost place, a gap of 4 from every placed window', async () => {
    const b = { width: 1600, height: 900 };
    const size = { width: 792, height: 444 };
    const placed = [];
    const got = [];
    for (let i = 0; i < 5; i++) {
      const slot = await run('findFreeSlot', [size, placed, b]);
      got.push(slot && [slot.x, slot.y]);
      if (slot) placed.push(slot);
    }
    assert.deepEqual(got, [[4, 4], [800, 4], [4, 452], [800, 452], null]);
    assert.equal(await run('findFreeSlot', [{ width: 1593, height: 100 }, [], b]), null, 'wider than the canvas less the padding');
    assert.deepEqual(await run('findFreeSlot', [{ width: 1592, height: 100 }, [], b]), R(4, 4, 1592, 100));
    // Exactly the gap apart does not overlap; one pixel less does.
    assert.equal(await run('rectsOverlap', [R(0, 0, 10, 10), R(14, 0, 10, 10), 4]), false);
    assert.equal(await run('rectsOverlap', [R(0, 0, 10, 10), R(13, 0, 10, 10), 4]), true);
  });

  test('cascade positions repeat after six and are constrained', async () => {
    const b = { width: 1600, height: 900 };
    const xs = [];
    for (let n = 0; n < 7; n++) xs.push((await run('cascadeRect', [{ width: 400, height: 300 }, n, b])).x);
    assert.deepEqual(xs, [4, 36, 68, 100, 132, 164, 4]);
    assert.deepEqual(await run('cascadeRect', [{ width: 1600, height: 900 }, 2, b]), R(4, 4, 1592, 892));
  });

  test('a restored rectangle keeps its size and is only moved into the canvas', async () => {
    const cases = [
      [R(1500, 800, 400, 300), { width: 1600, height: 900 }, R(1196, 596, 400, 300)],
      [R(-20, 10, 100, 50), { width: 1600, height: 900 }, R(4, 10, 100, 50)],
      [R(10, 10, 2000, 300), { width: 1600, height: 900 }, R(4, 10, 2000, 300)],
      // A hidden wing keeps the stored rectangle.
      [R(-20, 5000, 100, 50), { width: 0, height: 0 }, R(-20, 5000, 100, 50)],
    ];
    for (const [r, b, want] of cases) assert.deepEqual(await run('placeRestored', [r, b]), want, JSON.stringify(r));
  });

  test('edge fill grows towards the edge and stops short of neighbours', async () => {
    const b = { width: 1600, height: 900 };
    const r = R(100, 100, 400, 300);
    const cases = [
      ['east to a neighbour', [1, 0, [R(900, 200, 300, 300)]], R(100, 100, 796, 300)],
      ['east, no neighbour', [1, 0, []], R(100, 100, 1496, 300)],
      ['east, neighbour not beside it', [1, 0, [R(900, 500, 300, 300)]], R(100, 100, 1496, 300)],
      ['west', [-1, 0, [R(10, 50, 50, 100)]], R(64, 100, 436, 300)],
      ['north', [0, -1, []], R(100, 4, 400, 396)],
      ['south', [0, 1, [R(200, 600, 100, 100)]], R(100, 100, 400, 496)],
      // Sideways first, then down over the wider span, which now meets the neighbour.
      ['south-east', [1, 1, [R(1000, 700, 100, 100)]], R(100, 100, 1496, 596)],
      ['already at the edge', [1, 0, []], null],
    ];
    for (const [name, [hx, vy, others], want] of cases) {
      const from = want === null ? R(100, 100, 1496, 300) : r;
      const got = await run('fillTowardEdge', [from, hx, vy, others, b]);
      assert.deepEqual(got, want ?? from, name);
    }
  });
});
