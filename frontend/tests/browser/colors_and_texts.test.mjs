import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';

describe('colour picker and text helpers', () => {
  let browser;
  let page;
  before(async () => {
    browser = await startBrowser();
    page = await browser.openKit();
  });
  after(() => browser.close());

  const openPicker = (color) =>
    page.evaluate((c) => {
      document.body.replaceChildren();
      window.picker = kit.createColorPicker(c);
      document.body.append(picker.element);
    }, color);
  const selected = () =>
    page.evaluate(() => {
      const active = [...document.querySelectorAll('.fd-color')].filter((b) => b.getAttribute('aria-checked') === 'true');
      return {
        names: active.map((b) => b.getAttribute('aria-label')),
        tab: [...document.querySelectorAll('.fd-color')].filter((b) => b.tabIndex === 0).map((b) => b.title),
        caption: document.querySelector('.fd-color-picker .modal-label').textContent,
        color: picker.getColor(),
        focused: document.activeElement?.classList.contains('fd-color') ? document.activeElement.title : null,
      };
    });

  test('an unnamed colour is offered first as "Current" and can be chosen again', async () => {
    await openPicker('#5BE0C8');
    assert.deepEqual(await selected(), { names: ['Current'], tab: ['Current'], caption: 'Color — Current', color: '#5BE0C8', focused: null });
    assert.equal(await page.getAttribute('.fd-colors', 'role'), 'radiogroup');
    assert.equal(await page.getAttribute('.fd-colors', 'aria-label'), 'Colour');
    assert.equal(await page.locator('.fd-color').count(), 18);
    await page.click('.fd-color[title="Teal"]');
    assert.deepEqual((await selected()).names, ['Teal']);
    assert.equal((await selected()).caption, 'Color — Teal');
    assert.equal((await selected()).color, '#20C997');
    await page.click('.fd-color[title="Current"]');
    assert.equal((await selected()).color, '#5BE0C8');
    await page.click('.fd-color[title="Red"]');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await selected(), { names: ['Current'], tab: ['Current'], caption: 'Color — Current', color: '#5BE0C8', focused: 'Current' });
    await page.click('.fd-color[title="Slate"]');
    await page.keyboard.press('ArrowRight');
    assert.equal((await selected()).focused, 'Current');
  });

  test('a named colour in lower case selects its swatch, keeps its text and adds no "Current"', async () => {
    await openPicker('#4dabf7');
    assert.deepEqual(await selected(), { names: ['Sky'], tab: ['Sky'], caption: 'Color — Sky', color: '#4dabf7', focused: null });
    assert.equal(await page.locator('.fd-color').count(), 17);
    await page.evaluate(() => picker.setColor('#10A37F'));
    assert.equal((await selected()).color, '#4dabf7');
    await page.evaluate(() => picker.setColor('#fa5252'));
    assert.deepEqual((await selected()).names, ['Red']);
    assert.equal((await selected()).color, '#FA5252');
    await page.click('.fd-color[title="Slate"]');
    await page.keyboard.press('ArrowRight');
    assert.equal((await selected()).focused, 'Red');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await selected()).focused, 'Slate');
    assert.equal((await selected()).color, '#94A3B8');
  });

  test('each swatch carries its colour and a check mark in its contrast colour', async () => {
    await openPicker('#FA5252');
    const marks = await page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll('.fd-color')].map((b) => [b.title, [b.style.getPropertyValue('--swatch-color'), b.querySelector('.fd-color-check').style.color]]),
      ),
    );
    const dark = ['Amber', 'Yellow', 'Lime', 'Green', 'Cyan', 'Purple', 'Pink', 'Slate'];
    const names = await page.evaluate(() => kit.NAMED_COLORS.map((c) => c.name));
    assert.equal(names.length, 17);
    for (const name of names) {
      const want = dark.includes(name) ? 'rgb(17, 21, 28)' : 'rgb(255, 255, 255)';
      assert.equal(marks[name][1], want, name);
    }
    assert.equal(marks.Brown[0], '#B07D52');
    assert.deepEqual(await page.evaluate(() => [kit.colorName('#9775fa'), kit.colorName('#9775FB') ?? null, kit.contrastColor('#FD7E14'), kit.contrastColor('#51CF66')]), ['Violet', null, '#ffffff', '#11151c']);
  });

  test('size, age, count and duration texts', async () => {
    const texts = await page.evaluate(() => {
      const f = kit.format;
      const min = 60_000;
      const hour = 60 * min;
      return {
        size: [0, 1023, 1024, 1536, 10239, 10240, 1048575, 1048576, 1024 ** 3 * 5.25, 1024 ** 4 * 2048].map(f.formatSize),
        age: [0, 29_400, 59_499, 59_500, 89_499, 90_000, 3_569_400, 59.5 * min, 84_569_000, 23.5 * hour, 36 * hour, -5000].map((d) => f.formatAge(1_000_000_000 - d, 1_000_000_000)),
        count: [f.formatCount(1, 'wing'), f.formatCount(0, 'feather'), f.formatCount(3, 'feather')],
        duration: [-1, 999, 59_999, 60_000, hour - 1, hour, 25 * hour + 61 * min].map(f.formatDuration),
        platform: ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Mozilla/5.0 (Macintosh; Intel MAC OS X)', 'Mozilla (iPad; CPU OS 17)', 'Mozilla/5.0 (Windows NT 10.0; Win64)', ''].map(kit.platformFromUserAgent),
      };
    });
    assert.deepEqual(texts.size, ['0 B', '1023 B', '1.0 KB', '1.5 KB', '10.0 KB', '10 KB', '1024 KB', '1.0 MB', '5.3 GB', '2048 TB']);
    assert.deepEqual(texts.age, ['just now', 'just now', 'just now', '1m ago', '1m ago', '2m ago', '59m ago', '1h ago', '23h ago', '1d ago', '2d ago', 'just now']);
    assert.deepEqual(texts.count, ['1 wing', '0 feathers', '3 feathers']);
    assert.deepEqual(texts.duration, ['0s', '0s', '59s', '1m', '59m', '1h 0m', '1d 2h']);
    assert.deepEqual(texts.platform, ['linux', 'mac', 'mac', 'windows', 'linux']);
  });
});
