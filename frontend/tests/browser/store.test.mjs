import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { calls, startBrowser, test, until } from './harness.mjs';
import { twoProjects } from './fixtures.mjs';

describe('configuration cache and wing saver', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('commands send absent optional arguments as null; a project edit leaves the folder out unless given', async () => {
    const page = await browser.openKit(twoProjects());
    await page.evaluate(async () => {
      await kit.call('config_set_active_wing', { id: 'alpha', wingId: undefined }).catch(() => {});
      const store = new kit.ConfigStore();
      await store.load();
      await store.updateQuarn('alpha', 'Renamed', 'rocket', '#FA5252');
      await store.updateQuarn('beta', 'B', 'folder', '#FA5252', '/elsewhere');
      window.store = store;
    });
    const [wrapped] = await calls(page, 'config_set_active_wing');
    assert.deepEqual(wrapped.args, { id: 'alpha', wingId: null });
    assert.deepEqual((await calls(page, 'config_update_quarn')).map((c) => c.args), [
      { id: 'alpha', name: 'Renamed', icon: 'rocket', color: '#FA5252' },
      { id: 'beta', name: 'B', icon: 'folder', color: '#FA5252', dir: '/elsewhere' },
    ]);
    assert.deepEqual(await page.evaluate(() => store.list().map((p) => [p.name, p.path])), [['Renamed', '/home/u/alpha'], ['B', '/elsewhere']]);
  });

  test('the cache changes only after a command succeeded; failures reach the caller as they came', async () => {
    const page = await browser.openKit(twoProjects());
    const result = await page.evaluate(async () => {
      const store = new kit.ConfigStore();
      const before = { active: store.active() ?? null, collapsed: store.isCollapsed(), rail: store.isRailCollapsed() };
      await store.load();
      const loaded = { active: store.active().id, collapsed: store.isCollapsed(), rail: store.isRailCollapsed() };
      window.__fake.state.fail.config_set_active_quarn = 'invalid quarn id';
      const failure = await store.setActive('beta').then(() => 'resolved', (e) => e);
      delete window.__fake.state.fail.config_set_active_quarn;
      const afterFailure = store.active().id;
      await store.reorderQuarnes(['beta', 'alpha']);
      const order = store.list().map((p) => p.id);
      const badOrder = await store.reorderQuarnes(['beta']).then(() => 'resolved', (e) => e);
      await store.setCollapsed(true);
      await store.removeQuarn('alpha');
      const removed = { active: store.active()?.id ?? null, list: store.list().map((p) => p.id) };
      await store.removeQuarn('beta');
      const empty = { active: store.active() ?? null, list: store.list().length };
      const added = await store.addQuarn('/home/u/new', 'new');
      return { before, loaded, failure, afterFailure, order, badOrder, collapsed: store.isCollapsed(), removed, empty, added: [added.name, store.active().id === added.id] };
    });
    assert.deepEqual(result, {
      before: { active: null, collapsed: true, rail: true },
      loaded: { active: 'alpha', collapsed: false, rail: true },
      failure: 'invalid quarn id',
      afterFailure: 'alpha',
      order: ['beta', 'alpha'],
      badOrder: 'ids must be a permutation of existing quarnes',
      collapsed: true,
      removed: { active: 'beta', list: ['beta'] },
      empty: { active: null, list: 0 },
      added: ['new', true],
    });
  });

  test('summary counts wings and feathers; the name cache fetches once at a time and retries after a failure', async () => {
    const page = await browser.openKit(twoProjects({ hang: ['config_load_quarn'] }));
    await page.evaluate(() => {
      window.store = new kit.ConfigStore();
      window.first = [store.wingName('alpha', 'wa') ?? null, store.featherName('alpha', 'x') ?? null, store.detail('alpha') ?? null];
    });
    assert.deepEqual(await page.evaluate(() => first), [null, null, null]);
    assert.equal((await calls(page, 'config_load_quarn')).length, 1);
    const page2 = await browser.openKit(twoProjects({ fail: { config_load_quarn: 'disk gone' } }));
    await page2.evaluate(() => (window.store = new kit.ConfigStore(), store.wingName('alpha', 'wa')));
    await until(page2, () => window.__fake.calls('config_load_quarn').length === 1);
    await page2.evaluate(() => delete window.__fake.state.fail.config_load_quarn);
    await page2.clock.runFor(1);
    assert.equal(await page2.evaluate(() => store.wingName('alpha', 'wa') ?? null), null);
    const name = await until(page2, () => store.wingName('alpha', 'wb'));
    assert.equal(name, 'B');
    assert.equal(await page2.evaluate(() => store.featherName('alpha', '01900000-0000-7000-8000-000000000003')), 'zsh #1');
    assert.equal((await calls(page2, 'config_load_quarn')).length, 2);
    assert.deepEqual(await page2.evaluate(() => store.summary('alpha')), { wings: 2, feathers: 3 });
  });

  test('the saver: the last list wins, discard drops only its target, failures are swallowed', async () => {
    const page = await browser.openKit(twoProjects());
    const f = (id) => ({ id, kind: 'term', name: id, rect: { x: 0, y: 0, width: 1, height: 1 }, z: 0 });
    const saves = async () => (await calls(page, 'config_save_wing')).map((c) => [c.args.wingId, c.args.feathers.map((x) => x.id)]);
    await page.evaluate(([a, b]) => {
      window.saver = new kit.WingSaver('alpha');
      saver.save([a]); // no target yet
    }, [f('a'), f('b')]);
    await page.clock.runFor(500);
    assert.deepEqual(await saves(), []);
    await page.evaluate(([a, b]) => {
      saver.setActiveWing('wa');
      saver.save([a]);
      saver.save([a, b]);
      saver.setActiveWing('wa'); // the same target keeps the pending list and its timer
    }, [f('a'), f('b')]);
    await page.clock.runFor(399);
    assert.deepEqual(await saves(), []);
    await page.clock.runFor(2);
    assert.deepEqual(await saves(), [['wa', ['a', 'b']]]);
    await page.evaluate(([c]) => {
      saver.save([c]);
      saver.discard('wb');
    }, [f('c')]);
    await page.clock.runFor(401);
    assert.deepEqual((await saves()).at(-1), ['wa', ['c']]);
    await page.evaluate(([d]) => {
      saver.save([d]);
      saver.discard('wa');
      saver.save([d]);
    }, [f('d')]);
    await page.clock.runFor(401);
    assert.equal((await saves()).length, 2, 'a discarded target writes nothing');
    assert.equal(await page.evaluate(() => saver.targetWingId), '');
    await page.evaluate(([e]) => {
      window.__fake.state.fail.config_save_wing = 'quarn not loaded';
      saver.setActiveWing('wb');
      saver.save([e]);
      return saver.flush();
    }, [f('e')]);
    await page.evaluate(([e]) => {
      delete window.__fake.state.fail.config_save_wing;
      saver.save([e]);
      return saver.flush();
    }, [f('e')]);
    assert.deepEqual((await saves()).slice(-2), [['wb', ['e']], ['wb', ['e']]]);
    assert.deepEqual(page.errors, []);
  });
});
