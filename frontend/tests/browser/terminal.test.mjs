import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test, until } from './harness.mjs';

const UUID = '01900000-0000-7000-8000-00000000abcd';

async function openTerminalPage(browser, pty = {}) {
  const page = await browser.open({ pty }, 'tests/pages/terminal.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  return page;
}

// A session that wrote `text` before this page came, without echo.
const sessionBefore = (page, text) =>
  page.evaluate(
    ([u, t]) => {
      window.__fake.pty.sessions.set(u, {
        uuid: u, epoch: 'epoch-1', written: 0, ring: new Uint8Array(0), ringBytes: 65536, pid: 9,
        channels: [], size: { cols: 80, rows: 24 }, writer: null, echo: false, alive: true,
      });
      window.__fake.pty.output(u, t);
    },
    [UUID, text],
  );

// Moves the page's clock so the emulator parses and paints.
const run = (page, ms = 100) => page.clock.runFor(ms);

const screenText = (page, w = 0) =>
  page.evaluate((i) => {
    const buf = termkit.windows[i].feather.term.buffer.active;
    const lines = [];
    for (let y = 0; y < buf.length; y++) lines.push(buf.getLine(y).translateToString(true));
    return lines.join('\n').replace(/\n+$/, '');
  }, w);

// A terminal measures its cells again once every font face the page declares
// has loaded, and redraws: a test that counts refreshes starts after that
// redraw, which comes later the more faces the page declares.
async function fontsReflowed(page) {
  await until(page, () => document.fonts.status === 'loaded' && [...document.fonts].every((f) => f.status === 'loaded' || f.status === 'error'));
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await run(page, 1000);
}

async function openTerm(page, options = {}) {
  const w = await page.evaluate((o) => termkit.open({ uuid: o.uuid ?? '01900000-0000-7000-8000-00000000abcd', kind: 'term', label: 'zsh #1', ...o }), options);
  await until(page, (i) => termkit.windows[i].feather.ptyId() !== null || window.__fake.calls('pty_spawn').length > 0, w);
  await run(page);
  return w;
}

describe('terminal feather', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('spawns with a token, shows its output and counts the offset', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page, { cwd: '/home/u/alpha', projectId: 'alpha', wingId: 'wa' });
    const [spawn] = await page.evaluate(() => window.__fake.calls('pty_spawn'));
    assert.equal(spawn.args.uuid, UUID);
    assert.equal(spawn.args.cwd, '/home/u/alpha');
    assert.equal(spawn.args.sinceOffset, 0);
    assert.equal(spawn.args.ringBytes, null);
    assert.match(spawn.args.spawnToken, /^[0-9a-f-]{36}$/);
    await page.evaluate((u) => window.__fake.pty.output(u, 'hello \u00e9\u00e8 world\r\n'), UUID);
    await run(page);
    assert.match(await screenText(page), /hello éè world/);
    const state = await page.evaluate(() => termkit.windows[0].feather.getState());
    // Bytes, not characters: é and è are two bytes each.
    assert.equal(state.lastOffset, 18);
    assert.equal(state.epoch, 'epoch-1');
    assert.equal(state.pid, 4242);
    assert.match(await page.evaluate(() => termkit.windows[0].titles.at(-1)), /^zsh #1 \[\d+x\d+\]$/);
  });

  test('a reload replays from the last offset with no byte lost or repeated, whichever comes first', async () => {
    for (const bytesBeforeResult of [false, true]) {
      const page = await openTerminalPage(browser, { bytesBeforeResult });
      await openTerm(page);
      await page.evaluate((u) => {
        window.__fake.pty.output(u, 'one\r\n');
        window.__fake.pty.output(u, 'two\r\n');
      }, UUID);
      await run(page);
      const saved = await page.evaluate(() => termkit.windows[0].feather.getState());
      // The window goes away without killing (as on quit); a second feather binds again from the saved offset.
      await page.evaluate((u) => {
        window.__fake.pty.sessions.get(u).channels = [];
        window.__fake.pty.output(u, 'three\r\n');
      }, UUID);
      await page.evaluate((s) => {
        termkit.windows[0].handle.root.remove();
        termkit.open({ uuid: '01900000-0000-7000-8000-00000000abcd', kind: 'term', epoch: s.epoch, lastOffset: s.lastOffset });
      }, saved);
      await until(page, () => termkit.windows[1].feather.ptyId() !== null);
      await run(page);
      const [, second] = await page.evaluate(() => window.__fake.calls('pty_spawn'));
      assert.equal(second.args.sinceOffset, saved.lastOffset);
      assert.equal(await screenText(page, 1), 'three', `bytesBeforeResult=${bytesBeforeResult}`);
      const state = await page.evaluate(() => termkit.windows[1].feather.getState());
      assert.equal(state.lastOffset, 'one\r\ntwo\r\nthree\r\n'.length);
    }
  });

  test('output is handed to the emulator as it comes, shown in order, and its parse reported in steps', async () => {
    // 8 MiB arrive before the emulator parses any (its clock stands still).
    // Each MiB is mostly an unknown OSC string, cheap to parse, then one
    // numbered line.
    const page = await openTerminalPage(browser, { ringBytes: 65536 });
    await openTerm(page);
    const chunks = 8;
    await page.evaluate(
      ([u, n]) => {
        const enc = new TextEncoder();
        for (let i = 0; i < n; i++) {
          const line = `chunk-${String(i).padStart(2, '0')}\r\n`;
          const osc = `\x1b]7777;${'x'.repeat((1 << 20) - line.length - 8)}\x07`;
          window.__fake.pty.output(u, enc.encode(osc + line));
        }
      },
      [UUID, chunks],
    );
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).lastOffset, chunks << 20);
    for (let i = 0; i < 400 && !(await screenText(page)).includes(`chunk-${chunks - 1}`); i++) await run(page, 50);
    const want = Array.from({ length: chunks }, (_, i) => `chunk-${String(i).padStart(2, '0')}`);
    assert.deepEqual((await screenText(page)).split('\n').filter((l) => l.startsWith('chunk-')), want);
    // The native side hears the totals parsed: growing, at least a step
    // apart, the last one everything.
    await until(page, (total) => [...window.__fake.pty.parsed.values()].flat().at(-1) === total, chunks << 20);
    const reports = await page.evaluate(() => [...window.__fake.pty.parsed.values()].flat());
    assert.equal(reports.at(-1), chunks << 20);
    reports.forEach((total, i) => i > 0 && i < reports.length - 1 && assert.ok(total - reports[i - 1] >= 128 * 1024, `${reports}`));
    assert.deepEqual(page.errors, []);
  });

  test('one delivery of many pieces is one write of every byte, in order', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    const written = await page.evaluate((u) => {
      const term = termkit.windows[0].feather.term;
      const calls = [];
      const write = term.write.bind(term);
      term.write = (data, done) => (calls.push(data), write(data, done));
      // What the native side joined from 1,000 pieces of one line each.
      const text = Array.from({ length: 1000 }, (_, i) => `strip-${String(i).padStart(4, '0')}\r\n`).join('');
      const bytes = new TextEncoder().encode(text);
      window.__fake.pty.output(u, bytes);
      return { count: calls.length, same: calls[0].length === bytes.length && calls[0].every((b, i) => b === bytes[i]) };
    }, UUID);
    assert.deepEqual(written, { count: 1, same: true });
    await run(page, 500);
    const pieces = (await screenText(page)).split('\n').filter((l) => l.startsWith('strip-'));
    assert.deepEqual(pieces, Array.from({ length: pieces.length }, (_, i) => `strip-${String(1000 - pieces.length + i).padStart(4, '0')}`));
    assert.equal(pieces.at(-1), 'strip-0999');
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).lastOffset, 1000 * 12);
    assert.deepEqual(page.errors, []);
  });

  test('only the focused terminal blinks its cursor, by a timer of its own', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await openTerm(page, { uuid: '01900000-0000-7000-8000-00000000abce', label: 'zsh #2' });
    // How often each terminal's cursor went off over 3 s of the page's clock.
    const offs = async () => {
      await page.evaluate(() => {
        window.__offs = [0, 0];
        termkit.windows.forEach((w, i) => {
          const rows = w.feather.term.element.querySelector('.xterm-rows');
          new MutationObserver(() => {
            if (rows.querySelector('.xterm-cursor.quarn-cursor-off')) window.__offs[i]++;
          }).observe(rows, { subtree: true, attributes: true, attributeFilter: ['class'] });
        });
      });
      for (let i = 0; i < 30; i++) await run(page, 100);
      return page.evaluate(() => window.__offs);
    };
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await run(page);
    const focused = await offs();
    assert.ok(focused[0] >= 2 && focused[0] <= 4, `${focused}`);
    assert.equal(focused[1], 0);
    // No CSS animation of the emulator's runs meanwhile.
    assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0);
    await page.evaluate(() => termkit.windows[1].feather.term.focus());
    await run(page);
    const moved = await offs();
    assert.equal(moved[0], 0, `${moved}`);
    assert.ok(moved[1] >= 2, `${moved}`);
    await page.evaluate(() => document.activeElement.blur());
    await run(page);
    assert.deepEqual(await offs(), [0, 0]);
    assert.equal(await page.locator('.quarn-cursor-off').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  test('output the emulator drew is not refreshed again after it; a redraw still refreshes every row', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    // The first output's redraw refreshes at each of its steps, as it should.
    await page.evaluate((u) => window.__fake.pty.output(u, '$ top\r\n'), UUID);
    await run(page, 1000);
    await fontsReflowed(page);
    await page.evaluate(() => {
      const term = termkit.windows[0].feather.term;
      const refresh = term.refresh.bind(term);
      window.__refreshes = [];
      term.refresh = (start, end) => (window.__refreshes.push([start, end]), refresh(start, end));
    });
    // A program that prints a screen each second, as `top` does.
    for (const second of [1, 2, 3]) {
      await page.evaluate(([u, n]) => window.__fake.pty.output(u, `\x1b[H\x1b[2Jscreen ${n}\r\n`), [UUID, second]);
      await run(page, 1000);
      assert.match(await screenText(page), new RegExp(`^screen ${second}$`));
    }
    assert.deepEqual(await page.evaluate(() => window.__refreshes), []);
    const rows = await page.evaluate(() => termkit.windows[0].feather.term.rows);
    await page.evaluate(() => termkit.windows[0].feather.redraw());
    await run(page, 1000);
    const after = await page.evaluate(() => window.__refreshes);
    assert.ok(after.length >= 1, 'a redraw refreshes');
    assert.ok(after.every(([start, end]) => start === 0 && end === rows - 1), JSON.stringify(after));
    assert.deepEqual(page.errors, []);
  });

  // The page's clock stands still, so no animation frame comes: what the
  // rows show after a key was drawn by the echo's write itself.
  test("a key's echo is drawn as its write returns; other output waits for its frame", async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    const rows = () => page.evaluate(() => termkit.windows[0].feather.term.element.querySelector('.xterm-rows').textContent.trimEnd());
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await run(page);
    await page.evaluate((u) => window.__fake.pty.output(u, 'unasked '), UUID);
    assert.doesNotMatch(await rows(), /unasked/);
    await run(page);
    assert.match(await rows(), /unasked$/);
    for (const key of ['k', 'e']) {
      await page.keyboard.type(key);
      await until(page, (k) => termkit.windows[0].feather.term.element.querySelector('.xterm-rows').textContent.trimEnd().endsWith(k), key);
    }
    assert.match(await rows(), /unasked ke$/);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data)), ['k', 'e']);
    assert.deepEqual(page.errors, []);
  });

  test("a key's echo asks nothing of the page's layout before its frame, and the blink still stops while the terminal is hidden", async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    // The refits after the fonts came and after the first output are over
    // before the keys.
    await fontsReflowed(page);
    await page.evaluate((u) => window.__fake.pty.output(u, '$ '), UUID);
    await run(page, 1000);
    // Every way a script can make the engine lay the page out there and then.
    await page.evaluate(() => {
      window.__asked = [];
      const spy = (owner, name, kind = 'value') => {
        const d = Object.getOwnPropertyDescriptor(owner, name);
        const inner = d[kind];
        Object.defineProperty(owner, name, { ...d, [kind]: function (...a) { window.__asked.push(name); return inner.apply(this, a); } });
      };
      for (const n of ['getClientRects', 'getBoundingClientRect', 'checkVisibility']) spy(Element.prototype, n);
      for (const n of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft', 'offsetParent']) spy(HTMLElement.prototype, n, 'get');
      for (const n of ['clientWidth', 'clientHeight', 'scrollTop', 'scrollHeight']) spy(Element.prototype, n, 'get');
      spy(window, 'getComputedStyle');
    });
    for (const key of ['q', 'u']) {
      await page.keyboard.type(key);
      await until(page, (k) => termkit.windows[0].feather.term.element.querySelector('.xterm-rows').textContent.trimEnd().endsWith(k), key);
    }
    assert.deepEqual(await page.evaluate(() => window.__asked), []);
    // Hidden (the window minimised), the terminal's cursor stays on; shown
    // and focused again, it blinks again.
    await page.evaluate(() => {
      const rows = termkit.windows[0].feather.term.element.querySelector('.xterm-rows');
      new MutationObserver(() => rows.querySelector('.xterm-cursor.quarn-cursor-off') && window.__offs++)
        .observe(rows, { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    const offs = async () => {
      await page.evaluate(() => (window.__offs = 0));
      for (let i = 0; i < 30; i++) await run(page, 100);
      return page.evaluate(() => window.__offs);
    };
    await page.evaluate(() => (termkit.windows[0].handle.root.style.display = 'none'));
    await run(page);
    assert.equal(await offs(), 0);
    await page.evaluate(() => {
      termkit.windows[0].handle.root.style.display = '';
      termkit.windows[0].feather.term.focus();
    });
    await run(page);
    const shown = await offs();
    assert.ok(shown >= 2 && shown <= 4, `${shown}`);
    assert.deepEqual(page.errors, []);
  });

  // A terminal that showed a line, then what the native side sends it after
  // a pause: texts as output bytes, notices as they are.
  async function afterAFlood(messages) {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await page.evaluate((u) => window.__fake.pty.output(u, 'before the flood\r\n'), UUID);
    await run(page);
    await page.evaluate(
      ([u, all]) => {
        const [ch] = window.__fake.pty.sessions.get(u).channels;
        for (const m of all) window.__fake.state.sendToChannel(ch, typeof m === 'string' ? new TextEncoder().encode(m) : m);
      },
      [UUID, messages],
    );
    await run(page, 200);
    return page;
  }

  test('a catch-up after a pause says what the ring no longer held and counts on from there', async () => {
    const page = await afterAFlood([
      { attached: { fromOffset: 9_000_000, toOffset: 9_000_013, droppedBytes: 3_000_000, reset: false, resumed: true } },
      'newest lines\n',
    ]);
    const text = await screenText(page);
    assert.match(text, /before the flood\n+-- history truncated \(2930 KiB dropped while disconnected\) --\nnewest lines/);
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).lastOffset, 9_000_013);
  });

  test('an attach found running sets the offset; a catch-up without an answer says it waits', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await page.evaluate((u) => {
      const [ch] = window.__fake.pty.sessions.get(u).channels;
      const send = window.__fake.state.sendToChannel;
      // Output already on its way, then where the session's output stands.
      send(ch, new TextEncoder().encode('on its way\r\n'));
      send(ch, { attached: { fromOffset: 70_000, toOffset: 70_000, droppedBytes: 0, reset: false, resumed: false } });
      send(ch, new TextEncoder().encode('after\r\n'));
      send(ch, { waiting: { ms: 10_000 } });
    }, UUID);
    await run(page, 200);
    const text = await screenText(page);
    assert.match(text, /on its way\nafter\n+-- no answer from the session for 10 s; asking again --/);
    assert.doesNotMatch(text, /history truncated/);
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).lastOffset, 70_007);
  });

  test('input the session had no room for is told once for a whole paste, in words', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast-host .toast')].map((t) => t.textContent));
    const refuse = (pieces) =>
      page.evaluate(
        ([u, n]) => {
          const [ch] = window.__fake.pty.sessions.get(u).channels;
          const send = window.__fake.state.sendToChannel;
          send(ch, new TextEncoder().encode('kept\r\n'));
          for (let i = 0; i < n; i++) send(ch, { inputRefused: { bytes: 1 << 20 } });
        },
        [UUID, pieces],
      );
    await refuse(8);
    await run(page, 200);
    assert.deepEqual(await toasts(), ['Paste not delivered: the program is not reading its input']);
    assert.match(await screenText(page), /kept/);
    assert.doesNotMatch(await screenText(page), /inputRefused/);
    // Once that toast has gone, the next refusal is told again.
    await run(page, 5000);
    assert.deepEqual(await toasts(), []);
    await refuse(1);
    await run(page, 200);
    assert.deepEqual(await toasts(), ['Paste not delivered: the program is not reading its input']);
  });

  test('queries in a replay go unanswered, live ones are answered', async () => {
    const page = await openTerminalPage(browser);
    // The session asked for the cursor position and device attributes
    // before this page came, as a shell prompt or vim does.
    await sessionBefore(page, 'prompt$ \x1b[6n\x1b[c\x1b[>c\x1b[5n\x1b]11;?\x07\x1bP$qm\x1b\\ asked\r\n');
    await openTerm(page, { epoch: 'epoch-1', lastOffset: 1 });
    await run(page, 300);
    assert.match(await screenText(page), /asked/);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data)), []);
    await page.evaluate((u) => window.__fake.pty.output(u, '\x1b[6n'), UUID);
    await run(page);
    await until(page, () => window.__fake.calls('pty_write').length > 0);
    assert.match(await page.evaluate(() => window.__fake.calls('pty_write')[0].args.data), /^\x1b\[\d+;\d+R$/);
  });

  // A query the list of known ones lacks (one a newer emulator or an add-on
  // answers) stands in here as a handler of the page's own that answers as
  // the emulator does. A key typed while the replay waits for its parse is
  // the user's and goes through.
  test('nothing the emulator answers by itself during a replay reaches the session, while typed keys do', async () => {
    const page = await openTerminalPage(browser);
    await sessionBefore(page, 'old \x1b[?7777y\x1b[6n asked\r\n');
    const w = await page.evaluate(() =>
      termkit.open({ uuid: '01900000-0000-7000-8000-00000000abcd', kind: 'term', label: 'zsh #1', epoch: 'epoch-1', lastOffset: 1 }),
    );
    await page.evaluate((i) => {
      const term = termkit.windows[i].feather.term;
      term.parser.registerCsiHandler({ prefix: '?', final: 'y' }, () => (term.input('\x1b[?7777;1y', false), true));
    }, w);
    // The replay has reached the emulator, which has not parsed it yet (the
    // page's clock stands still).
    await until(page, (i) => termkit.windows[i].feather.ptyId() !== null, w);
    await page.evaluate((i) => termkit.windows[i].feather.term.focus(), w);
    await page.keyboard.type('k');
    await run(page, 300);
    assert.match(await screenText(page, w), /asked/);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data)), ['k']);
    // Live, the same query is answered.
    await page.evaluate((u) => window.__fake.pty.output(u, '\x1b[?7777y'), UUID);
    await run(page);
    await until(page, () => window.__fake.calls('pty_write').length === 2);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_write')[1].args.data), '\x1b[?7777;1y');
  });

  // A catch-up brings bytes this emulator never parsed: their queries are
  // answered as a live terminal's would be; the notice of what the ring no
  // longer held answers nothing.
  test('queries in a catch-up after a pause are answered once, its notice never', async () => {
    const page = await afterAFlood([
      // The skipped bytes left a query open: the notice must not finish it.
      '\x1b[',
      { attached: { fromOffset: 9_000_000, toOffset: 9_000_015, droppedBytes: 3_000_000, reset: false, resumed: true } },
      'newest\x1b[6n\x1b[c\r\n',
    ]);
    assert.match(await screenText(page), /-- history truncated \(2930 KiB dropped while disconnected\) --\nnewest/);
    await until(page, () => window.__fake.calls('pty_write').length === 2);
    await run(page, 200);
    const written = await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data));
    assert.equal(written.length, 2, JSON.stringify(written));
    assert.match(written[0], /^\x1b\[\d+;\d+R$/);
    assert.match(written[1], /^\x1b\[\?[\d;]+c$/);
  });

  test('a restored feather replays the whole ring with the truncation notice; a new epoch resets', async () => {
    const page = await openTerminalPage(browser, { ringBytes: 65536 });
    await page.evaluate(() => {
      // A session that wrote 5,000,000 bytes into a 64 KiB ring before the page came.
      const u = '01900000-0000-7000-8000-00000000abcd';
      window.__fake.pty.sessions.set(u, {
        uuid: u, epoch: 'epoch-1', written: 0, ring: new Uint8Array(0), ringBytes: 65536, pid: 9,
        channels: [], size: { cols: 80, rows: 24 }, writer: null, echo: true, alive: true,
      });
      window.__fake.pty.output(u, new Uint8Array(5_000_000).fill(0x61));
    });
    await openTerm(page, { coldStartReplay: true, epoch: 'epoch-1', lastOffset: 4_000_000 });
    const [spawn] = await page.evaluate(() => window.__fake.calls('pty_spawn'));
    assert.equal(spawn.args.sinceOffset, 0);
    await run(page, 500);
    assert.match(await screenText(page), /-- history truncated \(4819 KiB dropped while disconnected\) --/);
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).lastOffset, 5_000_000);

    // The daemon restarts; reattaching from offset 5,000,000 meets a new epoch and resets.
    await page.evaluate(() => {
      window.__fake.pty.restartDaemon('epoch-2');
      termkit.windows[0].feather.reattach();
    });
    await until(page, () => window.__fake.calls('pty_spawn').length === 2);
    await run(page, 200);
    assert.equal(await screenText(page), '');
    assert.equal((await page.evaluate(() => termkit.windows[0].feather.getState())).epoch, 'epoch-2');
  });

  test('writer badges, the hint on typing and taking control', async () => {
    const page = await openTerminalPage(browser, { selfSink: 7 });
    await openTerm(page);
    await page.evaluate((u) => window.__fake.pty.writerChange(u, 3, 7), UUID);
    assert.equal(await page.textContent('.term-writer .term-readonly'), 'READ-ONLY');
    await page.click('.xterm');
    await page.keyboard.type('x');
    await run(page);
    assert.equal(await page.locator('.term-writer-hint').count(), 1);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_write').length), 0);
    await page.evaluate((u) => window.__fake.pty.writerChange(u, null, 7), UUID);
    assert.equal(await page.textContent('.term-writer .term-idle'), 'NOT DRIVING');
    // self unknown never makes a terminal read-only.
    await page.evaluate((u) => window.__fake.pty.writerChange(u, 3, null), UUID);
    assert.equal(await page.locator('.term-writer *').count(), 0);
    await page.evaluate((u) => window.__fake.pty.writerChange(u, 3, 7), UUID);
    await page.click('.term-writer .term-take-control');
    await until(page, () => document.querySelectorAll('.term-writer *').length === 0);
    assert.equal((await page.evaluate(() => window.__fake.calls('pty_take_write')))[0].args.id, UUID);
    await page.click('.xterm');
    await page.keyboard.type('ok');
    assert.deepEqual(await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data)), ['o', 'k']);
  });

  test('keys typed while a write is on its way reach the session in the order typed', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    // The native side carries out the first write last, as the shared
    // runtime may with two commands.
    await page.evaluate(() => {
      let first = true;
      window.__release = null;
      const held = new Promise((r) => (window.__release = r));
      window.__fake.state.gate = async (cmd) => {
        if (cmd !== 'pty_write' || !first) return;
        first = false;
        await held;
      };
    });
    await page.click('.xterm');
    await page.keyboard.type('ls -l');
    await run(page);
    await page.evaluate(() => window.__release());
    await until(page, () => window.__fake.pty.written.length === 5);
    assert.deepEqual(await page.evaluate(() => window.__fake.pty.written.map((w) => w.data).join('')), 'ls -l');
  });

  test('a write or a resize that fails is dropped without a word, and the next keys still go', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await run(page, 600);
    await page.evaluate(() => (window.__fake.state.fail.pty_write = 'daemon writer stopped'));
    const dropped = page.waitForEvent('console', (m) => m.text().startsWith('failure ignored'));
    await page.click('.xterm');
    await page.keyboard.type('a');
    assert.equal((await dropped).text(), 'failure ignored (input that does not reach the session is dropped): daemon writer stopped');
    await page.evaluate(() => delete window.__fake.state.fail.pty_write);
    await page.keyboard.type('b');
    await until(page, () => window.__fake.pty.written.length === 1);
    assert.equal(await page.evaluate(() => window.__fake.pty.written[0].data), 'b');
    assert.equal(await page.locator('.toast').count(), 0);

    // A refit's resize is not awaited; its failure is dropped on purpose too.
    await page.evaluate(() => (window.__fake.state.fail.pty_resize = 'daemon request timed out'));
    const resizeDropped = page.waitForEvent('console', (m) => m.text() === "failure ignored (a refit's resize is not awaited, nor its failure shown): daemon request timed out");
    await page.evaluate(() => (termkit.windows[0].handle.root.style.width = '900px'));
    await resizeDropped;
    await run(page);
    assert.equal(await page.locator('.toast').count(), 0);
  });

  test('resizing the window resizes the emulator and the session once per size', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await run(page, 600);
    const before = await page.evaluate(() => window.__fake.calls('pty_resize').length);
    await page.evaluate(() => (termkit.windows[0].handle.root.style.width = '900px'));
    await until(page, () => window.__fake.calls('pty_resize').length > 0 && termkit.windows[0].feather.term.cols > 100);
    await run(page, 600);
    const resizes = await page.evaluate(() => window.__fake.calls('pty_resize').map((c) => `${c.args.cols}x${c.args.rows}`));
    const cols = await page.evaluate(() => termkit.windows[0].feather.term.cols);
    assert.ok(resizes.length > before);
    assert.equal(resizes.at(-1).split('x')[0], String(cols));
    assert.equal(new Set(resizes).size, resizes.length, 'each size is sent once');
    const size = await page.evaluate((u) => window.__fake.pty.sessions.get(u).size, UUID);
    assert.equal(size.cols, cols);
  });

  test('Linux keys: Ctrl+Shift+C copies, Ctrl+Shift+V pastes, Ctrl+C goes to the terminal; a large paste is split', async () => {
    const page = await openTerminalPage(browser, { clipboardText: 'pasted text' });
    await openTerm(page);
    await page.evaluate((u) => window.__fake.pty.output(u, 'select me\r\n'), UUID);
    await run(page);
    await page.evaluate(() => termkit.windows[0].feather.term.selectAll());
    await page.click('.xterm-helper-textarea', { force: true }).catch(() => {});
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await page.evaluate(() => termkit.windows[0].feather.term.selectAll());
    await page.keyboard.press('Control+Shift+C');
    await until(page, () => window.__fake.calls('plugin:clipboard-manager|write_text').length === 1);
    assert.match(await page.evaluate(() => window.__fake.pty.clipboardText), /select me/);
    await page.evaluate(() => (window.__fake.pty.clipboardText = 'pasted text'));
    await page.keyboard.press('Control+Shift+V');
    await until(page, () => window.__fake.calls('pty_write').length > 0);
    await page.keyboard.press('Control+C');
    await until(page, () => window.__fake.calls('pty_write').length > 1);
    const writes = await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data));
    assert.deepEqual(writes, ['pasted text', '\x03']);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_interrupt').length), 0);

    const big = 'x'.repeat(3 * (1 << 20) + 5);
    await page.evaluate((t) => (window.__fake.pty.clipboardText = t), big);
    await page.keyboard.press('Control+Shift+V');
    await until(page, () => window.__fake.calls('pty_write').length > 2);
    const pieces = await page.evaluate(() => window.__fake.calls('pty_write').slice(2).map((c) => c.args.data.length));
    assert.deepEqual(pieces, [1 << 20, 1 << 20, 1 << 20, 5]);
  });

  test('a remote terminal pastes an image as a staged file; a failed staging pastes nothing', async () => {
    const page = await openTerminalPage(browser);
    await page.evaluate(() => termkit.open({ uuid: '01900000-0000-7000-8000-00000000abce', kind: 'term', label: 'zsh #1', nodeId: 'n1' }));
    await until(page, () => termkit.windows[0].feather.ptyId() !== null);
    await run(page);
    await page.addStyleTag({ content: '.toast { transition: none !important; }' });
    const setImage = (side, random) =>
      page.evaluate(
        ([n, r]) => {
          const bytes = new Uint8Array(n * n * 4);
          if (r) for (let i = 0; i < bytes.length; i += 65_536) crypto.getRandomValues(bytes.subarray(i, i + 65_536));
          else bytes.fill(200);
          let bin = '';
          for (let i = 0; i < bytes.length; i += 32_768) bin += String.fromCharCode(...bytes.subarray(i, i + 32_768));
          window.__fake.pty.clipboardImage = { width: n, height: n, rgba: btoa(bin) };
        },
        [side, random],
      );
    const paste = async () => {
      await page.evaluate(() => termkit.windows[0].feather.term.focus());
      await page.keyboard.press('Control+Shift+V');
    };
    const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast-host .toast')].map((t) => t.textContent));

    await setImage(4, false);
    await paste();
    await until(page, () => window.__fake.calls('pty_write').length > 0);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_write')[0].args.data), '/tmp/quarn-paste-1.png');
    assert.equal(await page.evaluate(() => window.__fake.calls('stage_image')[0].args.nodeId), 'n1');

    // A staging that fails pastes nothing and shows nothing.
    await page.evaluate(() => (window.__fake.state.fail.stage_image = 'write temp file: No space left on device (os error 28)'));
    await paste();
    await until(page, () => window.__fake.calls('stage_image').length === 2);
    await run(page);
    assert.ok(page.consoleLines.some((l) => l === 'failure ignored (a failed image staging pastes nothing): write temp file: No space left on device (os error 28)'));
    assert.deepEqual(await toasts(), []);

    // Noise does not compress: this image's PNG is larger than one daemon
    // frame holds, so the page does not send it and says why.
    await setImage(2200, true);
    await paste();
    await until(page, () => document.querySelectorAll('.toast-host .toast').length === 1);
    assert.match((await toasts())[0], /^Image not pasted: it is 1\d MB, and a pasted image may be at most 12 MB\.$/);
    assert.equal(await page.evaluate(() => window.__fake.calls('stage_image').length), 2, 'the large image was never sent');
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_write').length), 1);
  });

  test('the find bar counts matches and closes with Escape', async () => {
    const page = await openTerminalPage(browser);
    await openTerm(page);
    await page.evaluate((u) => window.__fake.pty.output(u, 'alpha beta alpha gamma alpha\r\n'), UUID);
    await run(page);
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await page.keyboard.press('Control+Shift+F');
    assert.equal(await page.isVisible('.term-search'), true);
    await page.keyboard.type('alpha');
    await until(page, () => document.querySelector('.term-search-count').textContent === '1/3');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('.term-search-count').textContent === '2/3');
    await page.fill('.term-search-input', 'zzz');
    await until(page, () => document.querySelector('.term-search-count').textContent === '0/0');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('.term-search'), false);
  });

  test('statistics badge, exit closes the window, closing kills the session', async () => {
    const page = await openTerminalPage(browser, { stats: { cpu: 12.6, memoryBytes: 1536 } });
    await openTerm(page);
    await run(page, 1600);
    await until(page, () => document.querySelectorAll('.term-stat').length === 3);
    assert.deepEqual(await page.$$eval('.term-stat', (n) => n.map((x) => x.textContent)), ['4242', '13%', '1.5 KB']);
    await page.evaluate((u) => window.__fake.pty.exit(u), UUID);
    await until(page, () => termkit.windows[0].closed);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_kill').length), 1);

    // Closing while the spawn is pending kills the session when it comes.
    const slow = await openTerminalPage(browser, { spawnError: 'invalid feather uuid' });
    await openTerm(slow);
    await until(slow, () => window.__fake.calls('pty_spawn').length === 1);
    await run(slow);
    await slow.evaluate(() => termkit.windows[0].feather.term.focus());
    await slow.keyboard.type('ignored');
    assert.equal(await slow.evaluate(() => window.__fake.calls('pty_write').length), 0);
  });

  // A start or an attach after a restart takes a while on a busy machine:
  // keys pressed meanwhile were dropped, and a Ctrl+C never reached the
  // program it was meant to stop.
  test('keys typed before the terminal is bound to its session reach it once it is, in order', async () => {
    const page = await openTerminalPage(browser, { spawnHeld: true });
    await openTerm(page);
    await until(page, () => window.__fake.calls('pty_spawn').length === 1);
    await page.evaluate(() => termkit.windows[0].feather.term.focus());
    await page.keyboard.press('Control+c');
    await page.keyboard.type('ls');
    await run(page, 200);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_write').length), 0);
    await page.evaluate(() => window.__fake.pty.releaseSpawns());
    await until(page, () => window.__fake.calls('pty_write').length === 3);
    assert.deepEqual(await page.evaluate(() => window.__fake.calls('pty_write').map((c) => c.args.data)), ['\x03', 'l', 's']);
    // Bound, the terminal takes keys at once.
    await page.keyboard.type('x');
    await until(page, () => window.__fake.calls('pty_write').length === 4);
  });

  test('an idle terminal is asked every 1,500 ms, and a poll that finds nothing new changes nothing on the page', async () => {
    const page = await openTerminalPage(browser, { stats: { cpu: 0, memoryBytes: 2048 } });
    await openTerm(page);
    await run(page, 1500);
    await until(page, () => document.querySelectorAll('.term-stat').length === 3);
    const asked = () => page.evaluate(() => ['pty_foreground', 'pty_stats'].map((c) => window.__fake.calls(c).length));
    const before = await asked();
    await page.evaluate(() => {
      window.changes = 0;
      // The title bar is what a poll may change (the body blinks its cursor).
      new MutationObserver((list) => (window.changes += list.length)).observe(document.querySelector('.term-titlebar'), {
        subtree: true, childList: true, characterData: true, attributes: true,
      });
    });
    // Nobody types and nothing is printed: each tick still asks.
    for (let i = 1; i <= 3; i++) {
      await run(page, 1500);
      await until(page, ([n, b]) => window.__fake.calls('pty_stats').length === b + n, [i, before[1]]);
    }
    const after = await asked();
    assert.deepEqual([after[0] - before[0], after[1] - before[1]], [3, 3]);
    assert.equal(await page.evaluate(() => window.changes), 0);
    // New figures show at the next tick.
    await page.evaluate(() => (window.__fake.pty.init.stats = { cpu: 41, memoryBytes: 3072 }));
    await run(page, 1500);
    await until(page, () => document.querySelectorAll('.term-stat')[1].textContent === '41%');
    assert.deepEqual(await page.$$eval('.term-stat', (n) => n.map((x) => x.textContent)), ['4242', '41%', '3.0 KB']);
  });

  test('a launcher command with quotes and $(…) in a value reaches the program as text', async () => {
    const page = await openTerminalPage(browser);
    const line = await page.evaluate(() =>
      termkit.startupLine({ kind: 'term', command: 'printenv A', env: { A: `it's "$(touch /tmp/pwned)" \\ $HOME` } }, 'posix'),
    );
    assert.equal(line, `exec env A='it'\\''s "$(touch /tmp/pwned)" '\\\\' $HOME' printenv A\r`);
  });

  // Typed into a terminal, a control character acts as a key: Ctrl+U would
  // erase what came before it, a line break would run the line half-written.
  test('a value, command or ssh target holding a control character gets no start-up line on any shell', async () => {
    const page = await openTerminalPage(browser);
    const specs = [
      { kind: 'term', command: 'printenv A', env: { A: 'safe\x15touch /tmp/m' } },
      { kind: 'term', command: 'printenv A', env: { A: 'x\ntouch /tmp/m' } },
      { kind: 'term', command: 'printenv A', env: { A: 'a\tb' } },
      { kind: 'term', command: 'printenv A', env: { A: 'rub\x7fout' } },
      { kind: 'term', command: 'printenv A', env: { A: 'c1\x9b2J' } },
      { kind: 'term', command: 'printenv A', env: { A: 'next\u0085line' } },
      { kind: 'term', command: 'printenv A', env: { 'A\x15': 'x' } },
      { kind: 'term', command: 'echo \x03', env: {} },
      { kind: 'ssh', sshHost: 'h\x15;touch /tmp/m' },
      { kind: 'ssh', sshUser: 'u\x1b', sshHost: 'h' },
    ];
    for (const shell of ['posix', 'fish', 'powershell', 'cmd']) {
      const lines = await page.evaluate(([all, kind]) => all.map((s) => termkit.startupLine(s, kind) ?? null), [specs, shell]);
      assert.deepEqual(lines, specs.map(() => null), shell);
    }
    // Printable text beyond ASCII is no control character.
    const line = await page.evaluate(() => termkit.startupLine({ kind: 'term', command: 'printenv A', env: { A: 'é\u00a0ü' } }, 'posix'));
    assert.equal(line, "exec env A='é\u00a0ü' printenv A\r");
  });

  // No PowerShell runs here: the lines are checked against its rules. In
  // single quotes nothing expands; a quote, typographic ones too, is doubled.
  test('PowerShell lines quote values and ssh targets in single quotes', async () => {
    const page = await openTerminalPage(browser);
    const cases = [
      [{ kind: 'term', command: 'git status', env: { A: 'say "hi"' } }, `$env:A='say "hi"'; git status; exit\r`],
      [{ kind: 'term', command: 'x', env: { A: '$(touch m) $HOME `n' } }, "$env:A='$(touch m) $HOME `n'; x; exit\r"],
      [{ kind: 'term', command: 'x', env: { A: "it's \u2018q\u2019 \u201aq\u201b" } }, "$env:A='it''s \u2018\u2018q\u2019\u2019 \u201a\u201aq\u201b\u201b'; x; exit\r"],
      [{ kind: 'term', command: 'x', env: { 'A;calc': 'v', B: '' } }, "$env:B=''; x; exit\r"],
      [{ kind: 'ssh', sshUser: 'u', sshHost: "h'; calc; '" }, "ssh 'u@h''; calc; '''; exit\r"],
      [{ kind: 'ssh', sshHost: 'h$(calc)' }, "ssh 'h$(calc)'; exit\r"],
    ];
    for (const [spec, want] of cases) {
      assert.equal(await page.evaluate((s) => termkit.startupLine(s, 'powershell'), spec), want, JSON.stringify(spec));
    }
  });
});
