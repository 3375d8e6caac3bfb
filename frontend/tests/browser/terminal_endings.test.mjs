import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test, until } from './harness.mjs';

// The find bar's marks and the keyboard after it, an OSC 52 set, and how a
// terminal's window ends with its session, on the terminal page.
const UUID = '01900000-0000-7000-8000-00000000beef';

async function openTerminalPage(browser) {
  const page = await browser.open({ pty: {} }, 'tests/pages/terminal.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  await page.evaluate((u) => termkit.open({ uuid: u, kind: 'term', label: 'zsh #1' }), UUID);
  await until(page, () => termkit.windows[0].feather.ptyId() !== null);
  await run(page);
  return page;
}

// A feather restored with its saved offset, bound to a session that was
// already running.
async function openRestoredPage(browser) {
  const page = await browser.open({ pty: {} }, 'tests/pages/terminal.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  await page.evaluate((u) => {
    window.__fake.pty.sessions.set(u, {
      uuid: u, epoch: 'epoch-1', written: 0, ring: new Uint8Array(0), ringBytes: 65536, pid: 9,
      channels: [], size: { cols: 80, rows: 24 }, writer: null, echo: false, alive: true,
    });
    window.__fake.pty.output(u, 'earlier\r\n');
    termkit.open({ uuid: u, kind: 'term', label: 'zsh #1', epoch: 'epoch-1', lastOffset: 9 });
  }, UUID);
  await until(page, () => termkit.windows[0].feather.ptyId() !== null);
  await run(page);
  return page;
}

// Moves the page's clock so the emulator parses and paints.
const run = (page, ms = 100) => page.clock.runFor(ms);

const screenText = (page) =>
  page.evaluate(() => {
    const buf = termkit.windows[0].feather.term.buffer.active;
    const lines = [];
    for (let y = 0; y < buf.length; y++) lines.push(buf.getLine(y).translateToString(true));
    return lines.join('\n');
  });

describe('terminal endings and marks', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('closing the find bar takes every match mark off the rows and gives the keyboard back', async () => {
    const page = await openTerminalPage(browser);
    // Four matches on the first row: the first keystroke's active match sits
    // amid the emulator's list of marks, where a clear that took it off first
    // once lost the marks before it.
    const row = 'quokka quokka quokka quokka\r\n';
    await page.evaluate(([u, text]) => window.__fake.pty.output(u, text), [UUID, `${row}${row}quokka\r\n`]);
    await run(page);
    // The cells the match colours paint, as the rows show them.
    const marked = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.xterm-rows span')].filter((s) => /229, 192, 123|62, 68, 81/.test(getComputedStyle(s).backgroundColor)).length,
      );
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await page.keyboard.press('Control+Shift+F');
    // Typed one key at a time, so earlier keystrokes leave marks of their own.
    await page.keyboard.type('quo', { delay: 20 });
    await until(page, () => document.querySelector('.term-search-count').textContent === '1/9');
    await page.keyboard.press('Enter');
    await run(page, 300);
    assert.ok((await marked()) > 0, 'the matches are marked while the bar is open');
    await page.keyboard.press('Escape');
    await run(page, 300);
    assert.equal(await marked(), 0);
    assert.equal(await page.evaluate(() => document.activeElement === termkit.windows[0].feather.term.textarea), true);
    await page.keyboard.type('x');
    await until(page, () => window.__fake.calls('pty_write').some((c) => c.args.data === 'x'));
  });

  test("a program's OSC 52 set reaches the window's clipboard and a query reads nothing", async () => {
    const page = await openTerminalPage(browser);
    await page.evaluate((u) => window.__fake.pty.output(u, `\x1b]52;c;${btoa('from a program')}\x07`), UUID);
    await run(page);
    await until(page, () => window.__fake.pty.clipboardText === 'from a program');
    await page.evaluate((u) => window.__fake.pty.output(u, '\x1b]52;c;?\x07'), UUID);
    await run(page);
    await until(page, () => window.__fake.calls('pty_write').some((c) => c.args.data === '\x1b]52;c;\x07'));
  });

  test('a session whose end reaches the page before its spawn outcome ends its window as any other', async () => {
    // A missing program ends at once, and the native side may send its end
    // before the spawn's outcome.
    const cases = [
      { what: 'failed', code: 127, kept: true },
      { what: 'ended well', code: 0, kept: false },
      { what: 'no status', code: null, kept: false },
    ];
    for (const c of cases) {
      const page = await browser.open({ pty: { endsBeforeResult: c.code } }, 'tests/pages/terminal.html');
      await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
      await page.evaluate((u) => termkit.open({ uuid: u, kind: 'term', label: 'zsh #1' }), UUID);
      await until(page, () => window.__fake.calls('pty_spawn').length === 1);
      await run(page);
      if (!c.kept) {
        await until(page, () => termkit.windows[0].closed);
        continue;
      }
      await until(page, () => termkit.windows[0].feather.ptyId() === null);
      await run(page);
      assert.equal(await page.evaluate(() => termkit.windows[0].closed), false, c.what);
      assert.match(await screenText(page), new RegExp(`not found\n\n-- the session ended with status ${c.code} --`), c.what);
    }
  });

  test('a session that fails right after its start keeps its window and names its status', async () => {
    // `before` runs on the page before the session ends; `restored` binds to
    // a session that ran before the feather came.
    const cases = [
      { what: 'failed at once', code: 127, after: 100, kept: true },
      { what: 'ended well at once', code: 0, after: 100, kept: false },
      { what: 'failed after a while', code: 1, after: 6000, kept: false },
      // The page, busy, gets to an end heard at once only 6 s later.
      { what: 'failed at once, its end handled late', code: 127, after: 100, handledAfter: 6000, kept: true },
      { what: 'output unreadable at once', code: -1, after: 100, kept: true },
      { what: 'ended by a restart the page asked for', code: -1, after: 100, kept: false, before: 'restart' },
      { what: 'status unknown', code: undefined, after: 100, kept: false },
      { what: 'failed right after a re-attach, long after its start', code: 1, after: 6000, kept: false, before: 'reattach' },
      { what: 'a restored feather whose session fails at once', code: 1, after: 100, kept: false, restored: true },
    ];
    for (const c of cases) {
      const page = c.restored ? await openRestoredPage(browser) : await openTerminalPage(browser);
      await page.evaluate((u) => window.__fake.pty.output(u, 'sh: 1: exec: claude: not found\r\n'), UUID);
      await run(page, c.after);
      if (c.before === 'restart') await page.evaluate(() => termkit.windows[0].feather.sessionEndRequested());
      if (c.before === 'reattach') {
        await page.evaluate(() => termkit.windows[0].feather.reattach());
        await until(page, () => window.__fake.calls('pty_spawn').length === 2);
        await run(page);
      }
      const endedAt = await page.evaluate(() => Date.now());
      if (c.handledAfter) await run(page, c.handledAfter);
      await page.evaluate(([u, code, at]) => window.__fake.pty.exit(u, code, at), [UUID, c.code, endedAt]);
      await run(page);
      if (!c.kept) {
        await until(page, () => termkit.windows[0].closed);
        continue;
      }
      assert.equal(await page.evaluate(() => termkit.windows[0].closed), false, c.what);
      assert.match(await screenText(page), new RegExp(`not found\n\n-- the session ended with status ${c.code} --`), c.what);
      // The ended process has no chip left, and the record keeps no pid.
      assert.equal(await page.evaluate(() => document.querySelectorAll('.term-stat').length), 0, c.what);
      assert.equal(await page.evaluate(() => termkit.windows[0].feather.getState().pid), null, c.what);
      // Nothing is left to type into, and closing ends no session.
      await page.evaluate(() => termkit.windows[0].feather.term.focus());
      await page.keyboard.type('ignored');
      assert.equal(await page.evaluate(() => window.__fake.calls('pty_write').length), 0, c.what);
      assert.equal(await page.evaluate(() => termkit.windows[0].pressClose()), true, c.what);
      assert.equal(await page.evaluate(() => window.__fake.calls('pty_kill').length), 0, c.what);
    }
  });

  test('a session whose daemon stopped keeps its window, says why, takes no keys, and its Retry starts a new shell', async () => {
    // `after` is how long the session ran; `restored` binds to a session
    // that ran before the feather came; `early` loses the daemon before the
    // spawn's outcome reaches the page.
    const cases = [
      { what: 'after a while', after: 6000 },
      { what: 'at once', after: 100 },
      { what: 'a restored feather', after: 100, restored: true },
      { what: 'before the spawn outcome', early: true },
    ];
    const bar = '.term-connecting.is-ended';
    for (const c of cases) {
      let page;
      if (c.early) {
        page = await browser.open({ pty: { lostBeforeResult: true } }, 'tests/pages/terminal.html');
        await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
        await page.evaluate((u) => termkit.open({ uuid: u, kind: 'term', label: 'zsh #1' }), UUID);
        await until(page, () => window.__fake.calls('pty_spawn').length === 1);
      } else {
        page = c.restored ? await openRestoredPage(browser) : await openTerminalPage(browser);
        await page.evaluate((u) => window.__fake.pty.output(u, 'last words\r\n'), UUID);
        await run(page, c.after);
        await page.evaluate(() => window.__fake.pty.loseDaemon('epoch-2'));
      }
      await until(page, () => document.querySelector('.term-connecting.is-ended') !== null);
      await run(page);
      assert.equal(await page.evaluate(() => termkit.windows[0].closed), false, c.what);
      assert.equal(await page.evaluate(() => termkit.windows[0].feather.ptyId()), null, c.what);
      const said = c.early ? '' : 'last words\n\n';
      assert.match(await screenText(page), new RegExp(`${said}-- the session ended: the session daemon stopped --`), c.what);
      // Keys go nowhere, as nothing is left to take them.
      await page.evaluate(() => termkit.windows[0].feather.term.focus());
      await page.keyboard.type('ignored');
      assert.equal(await page.evaluate(() => window.__fake.calls('pty_write').length), 0, c.what);
      // Nothing starts again until the user asks.
      await run(page, 10_000);
      assert.equal(await page.evaluate(() => window.__fake.calls('pty_spawn').length), 1, c.what);

      await page.evaluate(() => (window.__fake.pty.init.lostBeforeResult = false));
      await page.click(`${bar} .term-connecting-retry`);
      await until(page, () => window.__fake.calls('pty_spawn').length === 2);
      await until(page, () => termkit.windows[0].feather.ptyId() !== null);
      await run(page, 300);
      assert.equal(await page.evaluate((b) => document.querySelector(b), bar), null, c.what);
      await page.evaluate(() => termkit.windows[0].feather.term.focus());
      await page.keyboard.type('x');
      await until(page, () => window.__fake.calls('pty_write').some((w) => w.args.data === 'x'));
      assert.match(await screenText(page), /x\s*$/, c.what);
    }
  });

  test("the loss of an earlier daemon than the one bound leaves the window bound", async () => {
    const page = await openTerminalPage(browser);
    await page.evaluate(() => window.__fake.pty.loseDaemon('epoch-2', 'epoch-0'));
    await run(page);
    assert.equal(await page.evaluate(() => document.querySelector('.term-connecting')), null);
    assert.equal(await page.evaluate(() => termkit.windows[0].closed), false);
    assert.equal(await page.evaluate(() => termkit.windows[0].feather.ptyId()), UUID);
  });
});
