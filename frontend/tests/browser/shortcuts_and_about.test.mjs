import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { project, twoProjects } from './fixtures.mjs';

// Sends one key press to an element and answers whether the page consumed it.
const consumed = (page, key, target = 'body') =>
  page.evaluate(
    ([k, t]) => {
      const el = document.querySelector(t);
      const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...k });
      el.dispatchEvent(ev);
      return ev.defaultPrevented;
    },
    [key, target],
  );
const shownWing = (page) => page.evaluate(() => window.__fake.calls('config_set_active_wing').at(-1)?.args.wingId);

describe('shortcuts', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('wings by neighbour and by number; keys without a target pass on', async () => {
    const init = twoProjects();
    init.projects[0].wings.push({ id: 'wd', name: 'D', feathers: [] });
    const page = await browser.open(init);
    await booted(page);
    const cases = [
      [{ key: 'ArrowRight', code: 'ArrowRight', ctrlKey: true, shiftKey: true }, true, 'wb'],
      [{ key: 'ArrowRight', code: 'ArrowRight', ctrlKey: true, shiftKey: true }, true, 'wd'],
      [{ key: 'ArrowRight', code: 'ArrowRight', ctrlKey: true, shiftKey: true }, true, 'wa'],
      [{ key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true, shiftKey: true }, true, 'wd'],
      [{ key: '1', code: 'Digit1', ctrlKey: true }, true, 'wa'],
      [{ key: '3', code: 'Digit3', ctrlKey: true }, true, 'wd'],
      [{ key: '7', code: 'Digit7', ctrlKey: true }, false, 'wd'],
      [{ key: '0', code: 'Digit0', ctrlKey: true }, false, 'wd'],
      [{ key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, false, 'wd'],
      [{ key: '1', code: 'Digit1', ctrlKey: true, altKey: true }, false, 'wd'],
      [{ key: '1', code: 'Digit1' }, false, 'wd'],
      [{ key: '1', code: 'Digit1', metaKey: true }, false, 'wd'],
      [{ key: 'x', code: 'KeyX', ctrlKey: true, shiftKey: true }, false, 'wd'],
    ];
    for (const [key, want, wing] of cases) {
      assert.equal(await consumed(page, key), want, JSON.stringify(key));
      await page.clock.runFor(50);
      assert.equal(await shownWing(page), wing, JSON.stringify(key));
    }
    // A text input blocks the keys; a text area does not.
    await page.evaluate(() => {
      document.body.append(Object.assign(document.createElement('input'), { id: 'field' }), Object.assign(document.createElement('textarea'), { id: 'area' }));
    });
    assert.equal(await consumed(page, { key: '1', code: 'Digit1', ctrlKey: true }, '#field'), false);
    assert.equal(await consumed(page, { key: '1', code: 'Digit1', ctrlKey: true }, '#area'), true);
  });

  test('a single wing has no neighbour, and nothing acts without an active project', async () => {
    const page = await browser.open({ global: { activeQuarnId: 'solo' }, projects: [project('solo', 'Solo', [{ id: 'w1', name: 'one', feathers: [] }])], files: { local: { '/home/u/solo': 'dir' } } });
    await booted(page);
    assert.equal(await consumed(page, { key: 'ArrowRight', code: 'ArrowRight', ctrlKey: true, shiftKey: true }), false);
    assert.equal(await consumed(page, { key: 'ArrowDown', code: 'ArrowDown', ctrlKey: true, shiftKey: true }), false);
    assert.equal(await consumed(page, { key: '1', code: 'Digit1', ctrlKey: true }), true);

    const welcome = await browser.open(twoProjects({ global: { activeQuarnId: null } }));
    await booted(welcome);
    assert.equal(await consumed(welcome, { key: '1', code: 'Digit1', ctrlKey: true }), false);
  });

  test('projects by neighbour, wrapping both ways, each stored as active', async () => {
    const init = twoProjects();
    init.projects.push(project('gamma', 'Gamma', [{ id: 'wg', name: 'G', feathers: [] }]));
    init.files.local['/home/u/gamma'] = 'dir';
    const page = await browser.open(init);
    await booted(page);
    await page.keyboard.press('Control+Shift+ArrowUp');
    await until(page, () => window.__fake.calls('config_set_active_quarn').length === 1);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_quarn').length === 2);
    await page.keyboard.press('Control+Shift+ArrowDown');
    await until(page, () => window.__fake.calls('config_set_active_quarn').length === 3);
    assert.deepEqual((await calls(page, 'config_set_active_quarn')).map((c) => c.args.id), ['gamma', 'alpha', 'beta']);
  });
});

describe('About screen', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('menu:about shows one About screen; Space, Escape, Enter or a click closes it', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    const screens = () => page.locator('.splash.is-about:not(.is-hiding)').count();
    for (const close of ['Space', 'Escape', 'Enter', 'click']) {
      await page.evaluate(() => (window.__fake.emit('menu:about'), window.__fake.emit('menu:about')));
      assert.equal(await screens(), 1, close);
      const facts = await page.evaluate(() => {
        const s = document.querySelector('.splash.is-about');
        return [s.id, s.querySelector('.splash-version').textContent, s.querySelector('.splash-hint').textContent, s.querySelectorAll('.splash-word span').length];
      });
      assert.deepEqual(facts, ['', 'v0.1.31', 'click anywhere to close', 5]);
      if (close === 'click') await page.mouse.click(100, 100);
      else await page.keyboard.press(close);
      assert.equal(await screens(), 0, close);
      await page.clock.runFor(450);
      assert.equal(await page.locator('.splash').count(), 0, close);
    }
  });
});
