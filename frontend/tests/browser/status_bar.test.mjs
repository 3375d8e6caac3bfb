import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

const session = (n, extra = {}) => ({
  uuid: uuid(n), shellPid: 1000 + n, kind: 'term', cwd: `/home/u/s${n}`, alive: true, spawnedAt: 1, quarnId: null, wingId: null,
  cpu: 1, memoryBytes: 1024, ...extra,
});

describe('status bar and daemon controls', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('the local node button follows the poll; the total counts open feathers and unshown live sessions', async () => {
    const page = await browser.open(twoProjects({ fail: { daemon_sessions: 'engine not running' } }));
    await booted(page);
    assert.equal(await page.textContent('.status-daemon'), 'Disconnected');
    assert.equal(await page.getAttribute('.status-daemon', 'title'), 'quarnd status');
    // Wing A shows two feathers (wing B is not opened yet); the daemon is unreachable, so only they count.
    await until(page, () => document.querySelector('.status-total').textContent === '2 feathers');
    await page.evaluate(() => delete window.__fake.state.fail.daemon_sessions);
    await page.evaluate((s) => (window.__fake.state.sessions = s), [session(1), session(50), session(51, { alive: false })]);
    await page.clock.runFor(2000);
    await until(page, () => document.querySelector('.status-daemon').textContent === 'Connected');
    // uuid 1 is shown by wing A, uuid 51 has ended: only uuid 50 adds one.
    await until(page, () => document.querySelector('.status-total').textContent === '3 feathers');
    assert.equal(await page.evaluate(() => document.querySelector('.status-daemon').classList.contains('is-active')), true);
  });

  // The harness ends every animation at once; these tests read the page's own.
  const keepAnimations = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('style')].filter((s) => s.textContent.includes('animation-duration: 0s !important')).forEach((s) => s.remove()),
    );
  const pulses = (page, selector) =>
    page.evaluate((sel) =>
      [...document.querySelectorAll(sel)].map((dot) => {
        const animations = dot.getAnimations();
        if (animations.length === 0) return null;
        const timing = animations[0].effect.getTiming();
        return {
          animations: animations.length,
          start: animations[0].startTime,
          duration: timing.duration,
          endless: timing.iterations === Infinity,
          easing: getComputedStyle(dot).animationTimingFunction,
          frames: animations[0].effect.getKeyframes().map((k) => [k.offset, Number(k.opacity)]),
        };
      }), selector);

  test("a busy feather's dots pulse to 35 % and back every 1.4 s on the ease-in-out curve, all in one phase", async () => {
    const page = await browser.open(twoProjects({ pty: { foreground: 'top' } }));
    await keepAnimations(page);
    await booted(page);
    await until(page, () => document.querySelectorAll('.session-chip.is-busy').length === 2 && !!document.querySelector('.wing-tab-busy'));
    const dots = await pulses(page, '.session-chip.is-busy .session-dot, .wing-tab-busy');
    assert.equal(dots.length, 3);
    assert.deepEqual(dots.map((d) => d.start), [0, 0, 0]);
    for (const dot of dots) {
      assert.deepEqual({ ...dot, start: 0 }, {
        animations: 1, start: 0, duration: 1400, endless: true, easing: 'ease-in-out', frames: [[0, 1], [0.5, 0.35], [1, 1]],
      });
    }
  });

  test('the pulses hold from a key until a second after the last one, then go on in one phase', async () => {
    const page = await browser.open(twoProjects({ pty: { foreground: 'top' } }));
    await keepAnimations(page);
    await booted(page);
    await until(page, () => document.querySelectorAll('.session-chip.is-busy').length === 2 && !!document.querySelector('.wing-tab-busy'));
    const states = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.session-chip.is-busy .session-dot, .wing-tab-busy')].map((dot) => {
          const [a] = dot.getAnimations();
          return a.playState === 'running' ? `running from ${a.startTime}` : a.playState;
        }),
      );
    assert.deepEqual(await states(), ['running from 0', 'running from 0', 'running from 0']);
    // Each key holds them just after it went on its way.
    await page.keyboard.press('a');
    await page.clock.runFor(10);
    assert.deepEqual(await states(), ['paused', 'paused', 'paused']);
    await page.clock.runFor(890);
    await page.keyboard.press('b');
    await page.clock.runFor(900);
    assert.deepEqual(await states(), ['paused', 'paused', 'paused']);
    // A dot that pulses meanwhile is held at the next key.
    await page.evaluate(() => document.querySelector('.wing-tab-busy').getAnimations()[0].play());
    await page.keyboard.press('c');
    await page.clock.runFor(10);
    assert.deepEqual(await states(), ['paused', 'paused', 'paused']);
    await page.clock.runFor(1000);
    assert.deepEqual(await states(), ['running from 0', 'running from 0', 'running from 0']);
    assert.deepEqual(page.errors, []);
  });

  test('the birds of connecting and reconnecting nodes pulse to 30 % and back every 0.9 s; other badges stand still', async () => {
    const state = (nodeId, status) => ({ nodeId, status, lastSeen: null, daemonVersion: null, system: null });
    const page = await browser.open(twoProjects({
      daemon: { nodeStates: [state('n1', 'connecting'), state('n2', 'reconnecting'), state('n3', 'offline'), state('n4', 'relayOnly')] },
    }));
    await keepAnimations(page);
    await booted(page);
    await until(page, () => document.querySelectorAll('.node-badge').length === 4);
    const birds = await pulses(page, '.node-badge-bird');
    const pulse = { animations: 1, start: birds[0]?.start, duration: 900, endless: true, easing: 'ease-in-out', frames: [[0, 1], [0.5, 0.3], [1, 1]] };
    assert.deepEqual(birds, [pulse, { ...pulse, start: birds[1]?.start }, null, null]);
  });

  test('node badges: online adds none; offline shows the name or id and a three-line tooltip', async () => {
    const lastSeen = Date.parse('2026-01-01T00:00:05Z');
    const page = await browser.open(twoProjects({
      daemon: { nodeStates: [
        { nodeId: 'n1', status: 'online', lastSeen, daemonVersion: '0.1.31', system: null },
        { nodeId: 'n2', status: 'offline', lastSeen, daemonVersion: null, system: null },
      ] },
    }));
    await booted(page);
    await until(page, () => document.querySelectorAll('.node-badge').length === 1);
    assert.equal(await page.textContent('.node-badge.is-offline'), 'n2');
    const tip = (await page.getAttribute('.node-badge', 'title')).split('\n');
    assert.equal(tip.length, 3);
    assert.equal(tip[0], 'n2: offline');
    assert.match(tip[2], /^Last seen /);
    await page.evaluate(() => window.__fake.emit('node:state', { nodeId: 'n2', status: 'online', lastSeen: 1, daemonVersion: null, system: null }));
    await until(page, () => document.querySelectorAll('.node-badge').length === 0);
  });

  test("the local daemon's lost connection reads Disconnected at once and Connected as soon as it is back, and no terminal spawns meanwhile", async () => {
    // The terminals are the local node's by name, as a feather records it.
    const local = { nodeId: 'local' };
    const page = await browser.open(twoProjects({
      projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: [feather(uuid(1), 2, local), feather(uuid(2), 1, local)] }])],
    }));
    await booted(page);
    await until(page, () => document.querySelector('.status-daemon').textContent === 'Connected');
    const spawns = await page.evaluate(() => window.__fake.calls('pty_spawn').length);
    const state = (status) => ({ nodeId: 'local', status, lastSeen: 1, daemonVersion: null, system: null });
    // No clock moves between an event and its check: neither waits for the poll.
    await page.evaluate(() => (window.__fake.state.fail.daemon_sessions = 'daemon connection closed'));
    await page.evaluate((s) => window.__fake.emit('node:state', s), state('offline'));
    await until(page, () => document.querySelector('.status-daemon').textContent === 'Disconnected');
    // The terminals stay as they are, uncovered, for their own windows to say what happened.
    assert.equal(await page.evaluate(() => document.querySelectorAll('.is-node-down').length), 0);
    await page.evaluate(() => delete window.__fake.state.fail.daemon_sessions);
    await page.evaluate((s) => window.__fake.emit('node:state', s), state('online'));
    await until(page, () => document.querySelector('.status-daemon').textContent === 'Connected');
    await page.clock.runFor(3000);
    assert.equal(await page.evaluate(() => window.__fake.calls('pty_spawn').length), spawns);
  });

  test('the daemon dialog shows the figures, restarts after a confirmation and polls pause meanwhile', async () => {
    const page = await browser.open(twoProjects({
      sessions: [session(1, { kind: 'ssh' }), session(2, { kind: ' ' })],
      daemon: { pid: 4711, startedAt: Date.parse('2026-01-01T00:00:10Z') - 3_725_000, version: '0.1.31' },
    }));
    await booted(page);
    await page.click('.status-daemon');
    await until(page, () => document.querySelector('.daemon-head-state')?.textContent === 'Connected');
    assert.equal(await page.textContent('.daemon-head-sub'), 'local daemon');
    assert.equal(await page.textContent('.daemon-head-version'), 'v0.1.31');
    const meta = await page.$$eval('.daemon-meta-row', (rows) => rows.map((r) => r.textContent));
    assert.deepEqual(meta.slice(0, 2), ['Namequarnd', 'Process ID4711']);
    assert.match(meta[2], /^Uptime1h 02m (0[5-9]|1\d)s$/);
    assert.equal(meta[3], 'Attached2 feathers');
    assert.deepEqual(await page.$$eval('.daemon-proc-name', (n) => n.map((x) => x.textContent)), ['ssh', 'shell']);
    assert.equal(await page.textContent('.daemon-restart'), 'Restart quarnd');

    await page.click('.daemon-restart');
    await until(page, () => window.__fake.state.dialogs.some((d) => d.kind === 'confirm'));
    const confirm = await page.evaluate(() => window.__fake.state.dialogs.find((d) => d.kind === 'confirm').args);
    assert.equal(confirm.title, 'Restart quarnd?');
    assert.equal(confirm.message, 'This closes 2 running feathers — every ssh / claude / shell quarnd owns will be terminated.');
    assert.deepEqual(confirm.buttons, { ok: 'Restart', cancel: 'Cancel' });
    const polls = await page.evaluate(() => window.__fake.calls('daemon_sessions').length);
    await page.clock.runFor(4100);
    assert.equal(await page.evaluate(() => window.__fake.calls('daemon_sessions').length), polls, 'no poll while the question is open');
    await page.evaluate(() => window.__fake.answerDialog(true));
    await until(page, () => window.__fake.daemon.restarts === 1);
    await until(page, () => document.querySelector('.daemon-proc-empty')?.textContent === 'No feathers attached.');
    assert.equal(await page.textContent('.status-daemon'), 'Connected');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.daemon-dialog').count(), 0);
  });

  test("the engine-update offer counts the daemon's alive sessions, not the terminals this page shows", async () => {
    // The page shows two terminals of this machine and one of a node; the
    // daemon also runs two sessions of projects this page has not opened.
    const init = twoProjects({
      sessions: [
        session(1, { quarnId: 'alpha', wingId: 'wa' }), session(2, { quarnId: 'alpha', wingId: 'wa' }),
        session(3, { quarnId: 'beta', wingId: 'wc' }), session(4), session(6, { alive: false }),
      ],
      daemon: { version: '0.1.29', required: '0.1.31', nodeStates: [{ nodeId: 'local', status: 'versionMismatch', lastSeen: null, daemonVersion: '0.1.29', system: null }] },
      nodes: { nodes: [{ id: 'n1', name: 'buildbox', kind: 'remote' }] },
    });
    init.projects[0].wings[0].feathers.push(feather(uuid(5), 3, { nodeId: 'n1' }));
    const page = await browser.open(init);
    await until(page, () => document.querySelectorAll('.term-window').length === 3);
    const confirm = await until(page, () => window.__fake.state.dialogs.find((d) => d.kind === 'confirm')?.args);
    assert.equal(confirm.title, 'Update terminal engine?');
    assert.equal(confirm.message,
      "The terminal engine (quarnd) needs updating: it's running v0.1.29, but this app requires engine v0.1.31. Updating restarts the engine and closes 4 running feathers.");
  });

  test('a dialog opened while the engine is down says so', async () => {
    const page = await browser.open(twoProjects({ daemon: { running: false }, fail: { daemon_sessions: 'engine not running' } }));
    await booted(page);
    await page.click('.status-daemon');
    await until(page, () => document.querySelector('.daemon-head-state')?.textContent === 'Disconnected');
    assert.equal(await page.textContent('.daemon-head-sub'), 'local daemon — not reachable');
    assert.equal(await page.isVisible('.daemon-meta-row:nth-child(2)'), false);
    assert.equal(await page.textContent('.daemon-meta-row:nth-child(3) dd'), '—');
    assert.equal(await page.isVisible('.daemon-proc-label'), true);
    assert.equal(await page.textContent('.daemon-proc-empty'), 'No engine is running. Start one to spawn feathers.');
  });
});
