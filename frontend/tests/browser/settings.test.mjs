import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, startBrowser, test, until } from './harness.mjs';
import { twoProjects } from './fixtures.mjs';

const release = (latest, extra = {}) => ({ available: true, current: '0.1.31', latest, url: `https://example.test/quarn-${latest}.deb`, pubDate: '2026-03-01T10:00:00Z', ...extra });
const upToDate = { available: false, current: '0.1.31', latest: '0.1.31', url: '', pubDate: null };
const confirms = (page) => page.evaluate(() => window.__fake.state.dialogs.filter((d) => d.kind === 'confirm').map((d) => d.args));

describe('settings and the update prompt', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('the settings button opens General; Updates checks, shows the release once and rebuilds on a click', async () => {
    const page = await browser.open(twoProjects({ daemon: { updates: [upToDate, release('0.2.0'), release('0.2.1'), upToDate] } }));
    await booted(page);
    await page.click('#settings');
    assert.equal(await page.textContent('.settings-pane-title'), 'General');
    assert.equal(await page.textContent('.settings-nav-item.active'), 'General');
    assert.equal(await page.textContent('.settings-nav-group'), 'Settings');
    await page.click('.settings-nav-item:has-text("Updates")');
    assert.deepEqual(await page.$$eval('.settings-item', (n) => n.map((x) => x.textContent)), ['Current versionv0.1.31', 'Latest release—']);
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-status').textContent.startsWith('Update available'));
    assert.equal(await page.textContent('.settings-item:nth-child(2) .settings-item-value'), 'v0.2.0 (2026-03-01)');
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-item:nth-child(2) .settings-item-value').textContent.startsWith('v0.2.1'));
    assert.equal(await page.locator('.settings-download').count(), 1);
    await page.click('.settings-download');
    // The button keeps the address of the answer that made it.
    await until(page, () => window.__fake.daemon.opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__fake.daemon.opened), ['https://example.test/quarn-0.2.0.deb']);
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-status').textContent === "You're up to date.");
    assert.equal(await page.locator('.settings-download').count(), 1);
    await page.click('.settings-nav-item:has-text("Updates")');
    assert.equal(await page.locator('.settings-download').count(), 0);
    assert.equal(await page.isVisible('.settings-status'), false);
    assert.equal(await page.textContent('.settings-item:nth-child(2) .settings-item-value'), '—');
    await page.click('.settings-close');
    assert.equal(await page.locator('.settings-dialog').count(), 0);
  });

  test('a failed check says the release server is unreachable', async () => {
    const page = await browser.open(twoProjects({ fail: { update_check: 'fetch manifest: connection refused' } }));
    await booted(page);
    await page.evaluate(() => window.__fake.emit('menu:settings'));
    await page.click('.settings-nav-item:has-text("Updates")');
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-status-error:not([hidden])'));
    assert.equal(await page.textContent('.settings-status'), "Couldn't reach the release server — try again later.");
  });

  test('a release whose address is not https is never offered for download', async () => {
    const plain = release('0.3.0', { url: 'http://example.test/quarn-0.3.0.deb' });
    const page = await browser.open(twoProjects({ daemon: { updates: [plain, release('0.3.1', { url: 'file:///tmp/quarn.deb' }), plain] } }));
    await booted(page);
    await until(page, () => window.__fake.calls('update_check').length === 1);
    await page.click('#settings');
    await page.click('.settings-nav-item:has-text("Updates")');
    await page.click('text=Check now');
    await until(page, () => document.querySelector('.settings-status-error:not([hidden])'));
    assert.equal(await page.textContent('.settings-status'), 'An update is available, but its download address is not https — it was not offered.');
    assert.equal(await page.textContent('.settings-item:nth-child(2) .settings-item-value'), 'v0.3.1 (2026-03-01)');
    assert.equal(await page.locator('.settings-download').count(), 0);
    assert.equal((await confirms(page)).length, 0, 'the start-up prompt stayed silent');
    assert.deepEqual(await page.evaluate(() => window.__fake.daemon.opened), []);
  });

  test('a release address with spaces around it is opened as the address it parses to', async () => {
    const spaced = release('0.1.32', { url: ' https://example.test/quarn-0.1.32.deb\n' });
    const page = await browser.open(twoProjects({ confirmAnswers: [true], daemon: { updates: [spaced] } }));
    await booted(page);
    await until(page, () => window.__fake.daemon.opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__fake.daemon.opened), ['https://example.test/quarn-0.1.32.deb']);
  });

  test('the prompt offers a newer release at start; Later silences that version only', async () => {
    const page = await browser.open(twoProjects({ confirmAnswers: [false], daemon: { updates: [release('0.1.32'), release('0.1.32'), release('0.1.33')] } }));
    await booted(page);
    await until(page, async () => window.__fake.state.dialogs.some((d) => d.kind === 'confirm'));
    const [first] = await confirms(page);
    assert.equal(first.title, 'Update available');
    assert.equal(first.message, "Quarn v0.1.32 is available — you're on v0.1.31. Download the new version now? (Install it by opening the downloaded file.)");
    assert.deepEqual(first.buttons, { ok: 'Download', cancel: 'Later' });
    await page.clock.fastForward(3_600_000);
    await until(page, () => window.__fake.calls('update_check').length === 2);
    assert.equal((await confirms(page)).length, 1, '0.1.32 is not offered again');
    await page.clock.fastForward(3_600_000);
    await until(page, () => window.__fake.state.dialogs.filter((d) => d.kind === 'confirm').length === 2);
    assert.match((await confirms(page))[1].message, /^Quarn v0\.1\.33 is available/);
    await page.evaluate(() => window.__fake.answerDialog(true));
    await until(page, () => window.__fake.daemon.opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__fake.daemon.opened), ['https://example.test/quarn-0.1.33.deb']);
  });
});
