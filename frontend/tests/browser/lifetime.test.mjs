import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { startBrowser, test } from './harness.mjs';

// Sets up window.t: a log, a target element, a Listeners source, a signal,
// and register(life, tag) that gives a lifetime one of each kind of thing it
// owns, each writing `tag:kind` to the log when it fires.
async function openWithProbe(browser) {
  const page = await browser.openKit();
  await page.evaluate(() => {
    const log = [];
    const target = document.createElement('div');
    document.body.append(target);
    const source = new kit.Listeners();
    const value = kit.signal(0);
    const register = (life, tag) => {
      life.listen(target, 'ping', () => log.push(`${tag}:listen`));
      life.listen(source, (n) => log.push(`${tag}:source ${n}`));
      life.timer(() => log.push(`${tag}:timer`), 100);
      life.interval(() => log.push(`${tag}:interval`), 100);
      life.frame(() => log.push(`${tag}:frame`));
      let first = true;
      life.effect(() => {
        const v = value.value;
        if (first) first = false;
        else log.push(`${tag}:effect ${v}`);
      });
      life.add(() => log.push(`${tag}:undo`));
    };
    // Fires every kind once: an event, an emit, a signal change.
    const poke = () => {
      target.dispatchEvent(new Event('ping'));
      source.emit(7);
      value.value += 1;
    };
    window.t = { log, register, poke, source };
  });
  return page;
}

const take = (page) => page.evaluate(() => t.log.splice(0));

describe('lifetime', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('what a lifetime owns runs until it is disposed, and nothing of it after', async () => {
    const page = await openWithProbe(browser);
    await page.evaluate(() => {
      window.life = new kit.Lifetime();
      t.register(life, 'a');
      // Ended before anything of it was due: its timers never fire.
      const ended = new kit.Lifetime();
      t.register(ended, 'b');
      ended.dispose();
      t.poke();
    });
    await page.clock.runFor(150);
    assert.deepEqual((await take(page)).sort(), ['a:effect 1', 'a:frame', 'a:interval', 'a:listen', 'a:source 7', 'a:timer', 'b:undo']);
    // The timer and the frame have fired; the interval goes on.
    await page.clock.runFor(100);
    assert.deepEqual(await take(page), ['a:interval']);
    await page.evaluate(() => {
      life.dispose();
      t.poke();
    });
    await page.clock.runFor(500);
    assert.deepEqual(await take(page), ['a:undo']);
    assert.equal(await page.evaluate(() => [life.disposed, t.source.size]).then(([d, n]) => `${d} ${n}`), 'true 0');
  });

  test('dispose ends things in the order they were registered, once, and an early end is not repeated', async () => {
    const page = await openWithProbe(browser);
    const log = await page.evaluate(() => {
      const out = [];
      const life = new kit.Lifetime();
      life.add(() => out.push('first'));
      const early = life.add(() => out.push('early'));
      life.add(() => out.push('last'));
      early();
      early();
      out.push('|');
      life.dispose();
      life.dispose();
      return out;
    });
    assert.deepEqual(log, ['early', '|', 'first', 'last']);
  });

  test('a child ends with its parent, or alone without touching the parent', async () => {
    const page = await openWithProbe(browser);
    const cases = [
      { name: 'parent disposed', run: 'parent', log: ['p:1', 'c:1', 'g:1', 'p:2'] },
      { name: 'child disposed', run: 'child', log: ['c:1', 'g:1'] },
      { name: 'grandchild disposed', run: 'grandchild', log: ['g:1'] },
    ];
    for (const c of cases) {
      const got = await page.evaluate((which) => {
        const out = [];
        const parent = new kit.Lifetime();
        parent.add(() => out.push('p:1'));
        const child = parent.child();
        child.add(() => out.push('c:1'));
        const grandchild = child.child();
        grandchild.add(() => out.push('g:1'));
        parent.add(() => out.push('p:2'));
        ({ parent, child, grandchild })[which].dispose();
        const first = [...out];
        // Whatever is left ends now; what ended before does not end again.
        parent.dispose();
        return { first, rest: out.slice(first.length), disposed: [parent.disposed, child.disposed, grandchild.disposed] };
      }, c.run);
      assert.deepEqual(got.first, c.log, c.name);
      const all = ['p:1', 'c:1', 'g:1', 'p:2'];
      assert.deepEqual([...got.first, ...got.rest].sort(), [...all].sort(), c.name);
      assert.deepEqual(got.disposed, [true, true, true], c.name);
    }
  });

  test('a lifetime that has ended owns nothing: what is registered on it ends at once', async () => {
    const page = await openWithProbe(browser);
    await page.evaluate(() => {
      window.life = new kit.Lifetime();
      life.dispose();
      t.register(life, 'late');
      window.child = life.child();
      t.register(child, 'child');
      t.poke();
    });
    await page.clock.runFor(500);
    // Only the plain undos run, each at its registration.
    assert.deepEqual(await take(page), ['late:undo', 'child:undo']);
    assert.equal(await page.evaluate(() => [child.disposed, t.source.size].join(' ')), 'true 0');
  });

  test('a subscription that arrives after the end is removed at once, one before it stays until the end', async () => {
    const page = await openWithProbe(browser);
    const log = await page.evaluate(async () => {
      const out = [];
      const life = new kit.Lifetime();
      let arrive;
      const pending = life.later(new Promise((resolve) => (arrive = resolve)));
      const early = life.later(Promise.resolve(() => out.push('early removed')));
      await early;
      out.push('|');
      life.dispose();
      arrive(() => out.push('late removed'));
      await pending;
      return out;
    });
    assert.deepEqual(log, ['|', 'early removed', 'late removed']);
  });

  test('every undo runs when one throws, and dispose then throws the first failure', async () => {
    const page = await openWithProbe(browser);
    const got = await page.evaluate(() => {
      const out = [];
      const life = new kit.Lifetime();
      life.add(() => out.push('a'));
      life.add(() => {
        throw new Error('first');
      });
      life.add(() => {
        throw new Error('second');
      });
      life.add(() => out.push('d'));
      let thrown = null;
      try {
        life.dispose();
      } catch (err) {
        thrown = err.message;
      }
      return { out, thrown, disposed: life.disposed };
    });
    assert.deepEqual(got, { out: ['a', 'd'], thrown: 'first', disposed: true });
  });

  test('listeners are called in the order they were added; each removal takes away its own', async () => {
    const page = await openWithProbe(browser);
    const got = await page.evaluate(() => {
      const out = [];
      const source = new kit.Listeners();
      const f = (n) => out.push(`f${n}`);
      const offF1 = source.add(f);
      // A listener removed during an emit is still called in that emit; one
      // added during it is called from the next.
      source.add((n) => {
        out.push(`g${n}`);
        offF1();
        source.add((m) => out.push(`late${m}`));
      });
      source.add(f);
      source.emit(1);
      source.emit(2);
      return out;
    });
    assert.deepEqual(got, ['f1', 'g1', 'f1', 'g2', 'f2', 'late2']);
  });

  test('a failure let go on purpose is logged with its reason in the test build; one shown is a toast with its text', async () => {
    const page = await openWithProbe(browser);
    const cases = [
      { how: 'ignore', fails: 'daemon writer stopped', fallback: 'kept', answer: 'kept', console: 'failure ignored (the Part says so): daemon writer stopped', toasts: [] },
      { how: 'ignore', fails: null, fallback: 'kept', answer: 'ok', console: null, toasts: [] },
      { how: 'show', fails: 'wing not found', fallback: false, answer: false, console: null, toasts: ['wing not found'] },
      { how: 'show', fails: 'a thrown error', error: true, fallback: null, answer: null, console: null, toasts: ['a thrown error'] },
      { how: 'show', fails: null, fallback: null, answer: 'ok', console: null, toasts: [] },
    ];
    for (const [i, c] of cases.entries()) {
      const before = page.consoleLines.length;
      const answer = await page.evaluate(async ({ how, fails, error, fallback }) => {
        document.querySelectorAll('.toast').forEach((el) => el.remove());
        const promise = fails === null ? Promise.resolve('ok') : Promise.reject(error ? new Error(fails) : fails);
        return how === 'ignore' ? kit.ignoreFailure(promise, 'the Part says so', fallback) : kit.showFailure(promise, fallback);
      }, c);
      assert.equal(answer, c.answer, JSON.stringify(c));
      const toasts = await page.evaluate(() => [...document.querySelectorAll('.toast')].map((el) => el.textContent));
      assert.deepEqual(toasts, c.toasts, JSON.stringify(c));
      // Console messages arrive in order: once this one is in, so is all before it.
      const marker = page.waitForEvent('console', (m) => m.text() === `case ${i} ends`);
      await page.evaluate((n) => console.log(`case ${n} ends`), i);
      await marker;
      const logged = page.consoleLines.slice(before).filter((l) => l.startsWith('failure ignored'));
      assert.deepEqual(logged, c.console === null ? [] : [c.console], JSON.stringify(c));
    }
  });
});
