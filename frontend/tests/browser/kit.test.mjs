import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';

describe('dialog kit', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('a kit dialog submits with Enter, dismisses with Escape and by a press on the overlay only', async () => {
    const page = await browser.openKit();
    await page.evaluate(() => {
      window.log = [];
      const dlg = kit.openModal('Rename', 'extra');
      const input = kit.modalInput('name', 'old');
      const { row } = kit.modalActions('Save');
      dlg.form.append(kit.modalField('Name', input), row);
      dlg.form.addEventListener('submit', (e) => (e.preventDefault(), log.push('submit:' + input.value)));
      dlg.onDismiss(() => log.push('dismiss'));
      input.focus();
      window.dlg = dlg;
    });
    assert.equal(await page.getAttribute('form.modal', 'class'), 'modal extra');
    assert.equal(await page.textContent('.modal-title'), 'Rename');
    assert.equal(await page.textContent('.modal-btn:not(.modal-btn-primary)'), 'Cancel');
    await page.keyboard.press('End');
    await page.keyboard.type('er');
    await page.keyboard.press('Enter');
    // A press that starts on the form and ends on the overlay is no press outside.
    const form = await page.locator('form.modal').boundingBox();
    await page.mouse.move(form.x + 10, form.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    await page.mouse.click(5, 5);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => log), ['submit:older', 'dismiss', 'dismiss']);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 1);
    await page.evaluate(() => (dlg.destroy(), dlg.destroy()));
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 0);
    // Escape after destroy reaches no handler.
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => log.length), 3);
  });

  // A button clicked to open the dialog has the focus when it opens; the
  // document's memory of the last place to type takes its place.
  test('a closed dialog gives the keyboard back to the last place to type, as long as the memory is there', async () => {
    const page = await browser.openKit();
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'field';
      const button = document.createElement('button');
      button.id = 'opener';
      button.textContent = 'open';
      document.body.append(field, button);
    });
    const openAndClose = async () => {
      await page.click('#field');
      await page.click('#opener');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'opener');
      await page.evaluate(() => {
        const dlg = kit.openModal('Settings');
        const input = kit.modalInput();
        dlg.form.append(input);
        input.focus();
        dlg.destroy();
      });
      return page.evaluate(() => document.activeElement.id);
    };
    assert.equal(await openAndClose(), 'field');
    // A field that left the page is no place to go back to.
    await page.click('#field');
    await page.click('#opener');
    await page.evaluate(() => {
      document.getElementById('field').remove();
      const dlg = kit.openModal('Settings');
      dlg.destroy();
    });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'opener');
    await page.evaluate(() => document.body.prepend(Object.assign(document.createElement('input'), { id: 'field' })));
    // Without its memory the page only knows what had the focus (the
    // button), which takes no typing: the keyboard goes nowhere.
    await page.evaluate(() => kit.TypingFocus.of(document).dispose());
    assert.equal(await page.evaluate(() => kit.TypingFocus.of(document)), null);
    assert.equal(await openAndClose(), '');
    // A new memory learns from the next focus on.
    await page.evaluate(() => kit.TypingFocus.install(document));
    assert.equal(await openAndClose(), 'field');
  });

  test('one Escape dismisses every open dialog; a dialog without a handler stays', async () => {
    const page = await browser.openKit();
    await page.evaluate(() => {
      window.log = [];
      const a = kit.openModal('A');
      const b = kit.openModal('B');
      kit.openModal('');
      a.onDismiss(() => (log.push('a'), a.destroy()));
      b.onDismiss(() => (log.push('b'), b.destroy()));
    });
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 3);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => log), ['a', 'b']);
    assert.equal(await page.locator('.modal-overlay').count(), 1);
    assert.equal(await page.locator('.modal-overlay .modal-title').count(), 0);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 1);
  });

  test('the prompt answers the trimmed text, the initial text, or nothing', async () => {
    const page = await browser.openKit();
    const cases = [
      { keys: ['Control+A', 'Backspace', ...'  new name  '], end: 'Enter', answer: 'new name' },
      { keys: [], end: 'Enter', answer: 'start' },
      { keys: ['Control+A', ...'   '], end: 'Enter', answer: null },
      { keys: [...'typed'], end: 'Escape', answer: null },
      { keys: [], end: 'cancel', answer: null },
      { keys: [], end: 'outside', answer: null },
    ];
    for (const c of cases) {
      await page.evaluate(() => {
        window.answer = 'unanswered';
        kit.promptDialog('Wing name', { label: 'Name', value: 'start', okLabel: 'Rename' }).then((v) => (window.answer = v));
      });
      assert.equal(await page.evaluate(() => document.activeElement.value.slice(document.activeElement.selectionStart, document.activeElement.selectionEnd)), 'start');
      for (const k of c.keys) await page.keyboard.press(k === ' ' ? 'Space' : k);
      if (c.end === 'cancel') await page.click('.modal-btn:not(.modal-btn-primary)');
      else if (c.end === 'outside') await page.mouse.click(3, 3);
      else await page.keyboard.press(c.end);
      assert.equal(await page.evaluate(() => window.answer), c.answer, JSON.stringify(c));
      assert.equal(await page.locator('.modal-overlay').count(), 0);
    }
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 0);
  });

  test('the overlay count never goes below 0 and a release counts once', async () => {
    const page = await browser.openKit();
    const counts = await page.evaluate(() => {
      const r1 = kit.acquireOverlay();
      const r2 = kit.acquireOverlay();
      r1();
      r1();
      r2();
      kit.openOverlays.value = 0;
      const r3 = kit.acquireOverlay();
      kit.openOverlays.value = 0;
      r3();
      return kit.overlayCounts;
    });
    assert.deepEqual(counts, [0, 1, 2, 1, 0, 1, 0]);
  });

  test('context menus: the opening click keeps it, disabled items do nothing, outside presses close, a second replaces', async () => {
    const page = await browser.openKit();
    await page.evaluate(() => {
      window.log = [];
      window.menu = kit.contextMenuOwner(true);
      document.body.style.height = '100vh';
      document.body.addEventListener('contextmenu', (e) =>
        menu.open(e, [
          { label: 'Rename', action: () => log.push('rename') },
          { label: 'Close <b>wing</b>', enabled: false, action: () => log.push('close') },
        ]),
      );
    });
    await page.mouse.click(200, 150, { button: 'right' });
    await page.clock.runFor(1);
    const box = await page.locator('.wing-bar-context-menu').boundingBox();
    assert.deepEqual([box.x, box.y], [200, 150]);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 1);
    assert.equal(await page.textContent('.wing-menu-item.is-disabled'), 'Close <b>wing</b>');
    await page.click('.wing-menu-item.is-disabled');
    assert.equal(await page.locator('.wing-bar-context-menu').count(), 1);
    // A second menu of the same owner replaces the first.
    await page.mouse.click(300, 300, { button: 'right' });
    await page.clock.runFor(1);
    assert.equal(await page.locator('.wing-bar-context-menu').count(), 1);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 1);
    await page.mouse.click(20, 20);
    assert.equal(await page.locator('.wing-bar-context-menu').count(), 0);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 0);
    await page.mouse.click(200, 150, { button: 'right' });
    await page.clock.runFor(1);
    await page.click('.wing-menu-item:not(.is-disabled)');
    assert.equal(await page.locator('.wing-bar-context-menu').count(), 0);
    assert.deepEqual(await page.evaluate(() => log), ['rename']);
    assert.equal(await page.evaluate(() => kit.openOverlays.value), 0);
  });

  test('toasts queue in order and each goes 2,400 ms after it appeared', async () => {
    const page = await browser.openKit();
    // A CSS fade ends on real time, the test's clock is fake: without
    // transitions the toast goes on its fall-back timer, which the test moves.
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    await page.evaluate(() => kit.showToast('Moved to <i>B</i>'));
    await page.clock.runFor(300);
    await page.evaluate(() => kit.showToast('second'));
    await page.clock.runFor(300);
    await page.evaluate(() => kit.showToast('third'));
    await page.clock.runFor(20);
    const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast-host .toast')].map((t) => [t.textContent, t.classList.contains('is-shown'), t.getAttribute('role')]));
    assert.deepEqual(await toasts(), [['Moved to <i>B</i>', true, 'status'], ['second', true, 'status'], ['third', true, 'status']]);
    await page.clock.runFor(2400 - 620 + 10);
    assert.deepEqual((await toasts()).map((t) => t[1]), [false, true, true]);
    await page.clock.runFor(400);
    assert.deepEqual((await toasts()).map((t) => t[0]), ['second', 'third']);
    await page.clock.runFor(1400);
    assert.deepEqual(await toasts(), []);
    assert.equal(await page.locator('.toast-host').count(), 1);
  });

  test('icons: the table in order, drawings at their size, the product mark', async () => {
    const page = await browser.openKit();
    const facts = await page.evaluate(() => {
      const i = kit.icon('folderGit2', 40);
      const d = kit.icon('trash2');
      const m = kit.productMark();
      const b = document.createElement('button');
      b.textContent = 'Tidy';
      kit.setIconButton(b, 'layoutGrid', 'Tidy');
      const wing = kit.icon('wing');
      return {
        count: kit.iconNames.length,
        first: kit.iconNames.slice(0, 3),
        last: kit.iconNames.at(-1),
        unique: new Set(kit.iconNames).size,
        sized: [i.getAttribute('width'), i.getAttribute('height'), i.getAttribute('class'), i.getAttribute('viewBox'), i.getAttribute('stroke-width'), i.getAttribute('fill'), i.childElementCount > 0],
        defaultSize: d.getAttribute('width'),
        mark: [m.getAttribute('width'), m.getAttribute('class'), m.getAttribute('viewBox'), m.childElementCount > 3],
        button: [b.title, b.textContent, b.firstElementChild.getAttribute('width')],
        known: [kit.isKnownIcon('bird'), kit.isKnownIcon('wing'), kit.isKnownIcon('nope')],
        wingDrawn: wing.childElementCount > 0,
      };
    });
    assert.equal(facts.count, 243);
    assert.equal(facts.unique, 243);
    assert.deepEqual(facts.first, ['terminal', 'wing', 'bird']);
    assert.equal(facts.last, 'utensils');
    assert.deepEqual(facts.sized, ['40', '40', 'icon', '0 0 24 24', '2', 'none', true]);
    assert.equal(facts.defaultSize, '16');
    assert.deepEqual(facts.mark, ['18', 'icon', '0 0 24 24', true]);
    assert.deepEqual(facts.button, ['Tidy', '', '15']);
    assert.deepEqual(facts.known, [true, true, false]);
    assert.equal(facts.wingDrawn, true);
  });
});
