import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, startBrowser, test, until } from './harness.mjs';
import { twoProjects } from './fixtures.mjs';

const DEVICE = 'c0ffee'.repeat(10) + 'abcd';
const system = {
  platform: 'linux', arch: 'x86_64', osName: 'Debian GNU/Linux', osVersion: '12', osLong: 'Linux 12 Debian GNU/Linux 12',
  kernelVersion: '6.1.0', cpuBrand: 'Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz', cpuVendor: 'GenuineIntel', cpuFrequencyMhz: 2600,
  physicalCores: 8, logicalCores: 16, totalMemoryBytes: 32 * 1024 ** 3, uptimeSecs: 90_061,
};

describe('nodes dialog', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('pairs from a pasted key, lists nodes with state, machine and link, renames and removes', async () => {
    const page = await browser.open(twoProjects({
      nodes: {
        deviceId: DEVICE,
        tokens: ['KEY123abc'],
        nodes: [{ id: 'n1', name: 'build-box', kind: 'remote', endpointId: 'ee'.repeat(32), relayUrl: 'https://relay.example.test' }],
        peers: { n1: [{ id: DEVICE.toUpperCase(), connType: 'direct', rttMs: 12, ip: '10.0.0.7', port: 4433, relayUrl: 'https://relay.example.test:8443' }] },
      },
      daemon: { nodeStates: [{ nodeId: 'n1', status: 'online', lastSeen: 1, daemonVersion: '0.1.30', system }] },
    }));
    await booted(page);
    assert.equal(await page.textContent('.status-nodes'), '1 Nodes');
    await page.click('.status-nodes');
    await until(page, () => document.querySelector('.node-device-id').textContent !== '…');
    assert.equal(await page.textContent('.node-device-id'), `${DEVICE.slice(0, 8)}...${DEVICE.slice(-8)}`);
    assert.equal(await page.getAttribute('.node-device-id', 'title'), DEVICE);
    assert.equal(await page.textContent('.node-section-count'), '(1)');
    assert.equal(await page.textContent('.node-row-status'), 'online');
    assert.equal(await page.textContent('.node-row-version'), 'engine v0.1.30');
    assert.equal(await page.textContent('.node-row-system'), 'Debian GNU/Linux 12 · x86_64 · Intel Core i7-9750H · 8c / 16t · 32 GB · up 1d 1h');
    await until(page, () => document.querySelector('.node-row-net').textContent === 'direct · 10.0.0.7:4433 · 12ms');

    // A key pasted with blanks and line breaks goes out as one word.
    await page.fill('.node-pair-input', ' KEY 123\nabc ');
    assert.equal(await page.inputValue('.node-pair-input'), 'KEY123abc');
    await page.fill('.node-pair-name', '  gpu  ');
    await page.click('.node-pair-btn');
    await until(page, () => document.querySelectorAll('.node-row').length === 2);
    const [pairCall] = await page.evaluate(() => window.__fake.calls('config_pair_node'));
    assert.deepEqual(pairCall.args, { name: 'gpu', token: 'KEY123abc' });
    assert.equal(await page.inputValue('.node-pair-input'), '');
    assert.equal(await page.isDisabled('.node-pair-btn'), true);
    // Never dialled: idle, and not connected without asking.
    assert.equal(await page.textContent('.node-row:nth-child(2) .node-row-status'), 'idle');
    assert.equal(await page.textContent('.node-row:nth-child(2) .node-row-net'), 'not connected');
    assert.equal((await page.evaluate(() => window.__fake.calls('daemon_peers'))).every((c) => c.args.node === 'n1'), true);

    // A refused key shows the native text; the inputs keep their values.
    await page.fill('.node-pair-input', 'bad');
    await page.click('.node-pair-btn');
    await until(page, () => !document.querySelector('.node-pair .node-error').hidden);
    assert.equal(await page.textContent('.node-pair .node-error'), 'pairing rejected: the key is unknown or expired');
    assert.equal(await page.inputValue('.node-pair-input'), 'bad');

    await page.dblclick('.node-row:nth-child(1) .node-row-name-text');
    await page.fill('.node-rename-input', 'build-box');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__fake.calls('config_update_node').length), 0, 'an unchanged name makes no call');
    await page.click('.node-row:nth-child(1) .node-row-btn:not(.node-row-remove)');
    await page.fill('.node-rename-input', ' builder ');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('.node-row-name-text')?.textContent === 'builder');
    const [upd] = await page.evaluate(() => window.__fake.calls('config_update_node'));
    assert.deepEqual(upd.args, { id: 'n1', name: 'builder', endpointId: 'ee'.repeat(32), relayUrl: 'https://relay.example.test', insecureRelay: false });

    await page.click('.node-row:nth-child(2) .node-row-remove');
    await until(page, () => document.querySelectorAll('.node-row').length === 1);
    await page.click('.node-dialog .modal-actions .modal-btn');
    assert.equal(await page.locator('.node-dialog').count(), 0);
    await until(page, () => document.querySelector('.status-nodes').textContent === '1 Nodes');
    // The badges take the new names from the directory.
    await page.evaluate(() => window.__fake.emit('node:state', { nodeId: 'n1', status: 'offline', lastSeen: null, daemonVersion: null, system: null }));
    await until(page, () => document.querySelector('.node-badge')?.textContent === 'builder');
  });

  test('no nodes, and a device id that cannot be read', async () => {
    const page = await browser.open(twoProjects());
    await booted(page);
    assert.equal(await page.textContent('.status-nodes'), 'Nodes');
    await page.click('.status-nodes');
    await until(page, () => document.querySelector('.node-device-id').textContent.startsWith('unavailable'));
    assert.equal(await page.textContent('.node-device-id'), 'unavailable (identity not loaded)');
    assert.equal(await page.isDisabled('.node-copy'), true);
    assert.equal(await page.textContent('.node-empty'), 'No remote nodes — feathers run on the local node.');
    assert.equal(await page.textContent('.node-section-count'), '');
  });
});
