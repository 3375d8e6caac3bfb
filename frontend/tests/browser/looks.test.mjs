import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, startBrowser, test, until } from './harness.mjs';
import { feather, twoProjects, uuid } from './fixtures.mjs';

// Reads [selector, property] pairs as the page computes them; a missing
// element reads as null.
const computed = (page, rows) =>
  page.evaluate((pairs) => pairs.map(([sel, prop]) => {
    const el = document.querySelector(sel);
    return [sel, prop, el ? getComputedStyle(el).getPropertyValue(prop) : null];
  }), rows.map(([sel, prop]) => [sel, prop]));

// Colours and opacities ease in over a fraction of a second: the looks are
// awaited for a while, then compared, so that a miss names what differs.
const expectLooks = async (page, rows) => {
  const settled = (pairs) => pairs.every(([sel, prop, value]) => {
    const el = document.querySelector(sel);
    return el && getComputedStyle(el).getPropertyValue(prop) === value;
  });
  await page.waitForFunction(settled, rows, { timeout: 2000, polling: 10 }).catch(() => {});
  assert.deepEqual(await computed(page, rows), rows);
};

const nodeState = (nodeId, status) => ({ nodeId, status, lastSeen: null, daemonVersion: '0.1.31', system: null });

describe('looks', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('a minimised chip is dashed, italic and at 60 % until hovered; the active chip has an accent border', async () => {
    const init = twoProjects();
    init.projects[0].wings[0].feathers.push(feather(uuid(9), 3, { name: 'folded', minimized: true }));
    const page = await browser.open(init);
    await booted(page);
    await until(page, () => document.querySelectorAll('.session-chip').length === 3);
    await page.click('.session-chip:not(.is-minimized)');
    await until(page, () => document.querySelector('.session-chip.is-active:not(.is-minimized)'));
    const minimized = '.session-chip.is-minimized:not(.is-active)';
    await expectLooks(page, [
      [minimized, 'border-top-style', 'dashed'],
      [minimized, 'border-top-color', 'rgb(59, 71, 86)'],
      [minimized, 'font-style', 'italic'],
      [minimized, 'opacity', '0.6'],
      ['.session-chip.is-active', 'border-top-style', 'solid'],
      ['.session-chip.is-active', 'border-top-color', 'rgb(88, 166, 255)'],
      ['.session-chip.is-active', 'background-color', 'rgb(36, 48, 68)'],
    ]);
    await page.hover(minimized);
    await until(page, (sel) => getComputedStyle(document.querySelector(sel)).opacity === '1', minimized);
  });

  test('the settings dialog: a 168 px column on the top bar colour, a 15 px title, buttons to the right, errors in #e5534b', async () => {
    const page = await browser.open(twoProjects({ fail: { update_check: 'fetch manifest: connection refused' } }));
    await booted(page);
    await page.click('#settings');
    await page.click('.settings-nav-item:has-text("Updates")');
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-status-error:not([hidden])'));
    await expectLooks(page, [
      ['.settings-nav', 'width', '168px'],
      ['.settings-nav', 'background-color', 'rgb(17, 22, 31)'],
      ['.settings-pane-title', 'font-size', '15px'],
      ['.settings-buttons', 'justify-content', 'flex-end'],
      ['.settings-item-value', 'color', 'rgb(125, 134, 148)'],
      ['.settings-status-error', 'color', 'rgb(229, 83, 75)'],
    ]);
  });

  test('the nodes dialog: a tinted error box, upper-case pills and badge, a tinted pairing box, rows padded 12 by 14', async () => {
    const page = await browser.open(twoProjects({
      daemon: { nodeStates: [nodeState('n2', 'reconnecting')] },
      nodes: {
        nodes: [{ id: 'n2', name: 'gpu-rig', kind: 'remote', endpointId: 'cd'.repeat(32), relayUrl: 'http://relay.local:3340', insecureRelay: true }],
        deviceId: '0123456789abcdef'.repeat(4),
      },
    }));
    await booted(page);
    await page.click('.status-nodes');
    await page.waitForSelector('.node-row');
    await page.fill('.node-pair-input', 'not-a-real-key');
    await page.click('.node-pair-btn');
    await until(page, () => document.querySelector('.node-error:not([hidden])'));
    await expectLooks(page, [
      ['.node-error', 'background-color', 'rgba(248, 81, 73, 0.08)'],
      ['.node-error', 'border-top-color', 'rgba(248, 81, 73, 0.35)'],
      ['.node-error', 'font-size', '11px'],
      ['.node-row-status', 'text-transform', 'uppercase'],
      ['.node-row-status', 'font-size', '9px'],
      ['.node-insecure-badge', 'text-transform', 'uppercase'],
      ['.node-pair', 'background-color', 'rgb(27, 34, 48)'],
      ['.node-pair', 'padding-top', '14px'],
      ['.node-row', 'padding', '12px 14px'],
    ]);
  });

  test("the daemon's process list is at most 168 px high, with the lists' thin scrollbar in the thumb colour", async () => {
    const sessions = Array.from({ length: 14 }, (_, i) => ({
      uuid: uuid(100 + i), shellPid: 2000 + i, kind: 'term', cwd: `/home/u/p${i}`, alive: true, spawnedAt: 1, quarnId: null, wingId: null, cpu: 1, memoryBytes: 1024,
    }));
    const page = await browser.open(twoProjects({ sessions }));
    await booted(page);
    await page.click('.status-daemon');
    await page.waitForSelector('.daemon-proc');
    await expectLooks(page, [
      ['.daemon-proc-list', 'max-height', '168px'],
      ['.daemon-proc-list', 'scrollbar-color', 'rgb(59, 71, 86) rgba(0, 0, 0, 0)'],
      ['.daemon-proc-list', 'scrollbar-width', 'thin'],
    ]);
    assert.equal(await page.evaluate(() => document.querySelector('.daemon-proc-list').getBoundingClientRect().height), 168);
  });
});
