// Pictures of the file browser, the editor, a transfer in progress and a web
// feather for a person to look at. Usage: node files_screenshots.mjs OUT_DIR
import { join } from 'node:path';
import { startBrowser, until } from '../browser/harness.mjs';
import { openBrowser, openFilesPage, project } from '../browser/files_fixtures.mjs';

const out = process.argv[2] ?? '.';
const browser = await startBrowser();
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const page = await openFilesPage(browser, project);
  await page.evaluate(() => {
    __fake.setMtime('/home/u/proj/a.txt', Date.now() - 3 * 3600_000);
    __fake.setMtime('/home/u/proj/B.md', Date.now() - 120_000);
    __fake.writeSized('local', '/home/u/proj/big.bin', 3 * 1024 * 1024);
  });
  await openBrowser(page, { startPath: '/home/u/proj', rootPath: '/home/u/proj' }, 'fb', [20, 20]);
  await page.click('.fb-row[data-path="/home/u/proj/a.txt"]');
  await openBrowser(page, { startPath: '/srv', nodeId: 'worker' }, 'remote', [620, 20]);
  await page.evaluate(() => __fake.hold('fs_push_file', 5));
  await page.evaluate(() => remote.runTransfer('/home/u/proj/big.bin', 'local', '/srv', 'copy'));
  await until(page, () => __fake.held('fs_push_file') === 1);
  await page.clock.runFor(100);
  await page.evaluate(() => __fake.release('fs_push_file', 1));
  await until(page, () => __fake.held('fs_push_file') === 1);
  await settle();
  await page.screenshot({ path: join(out, 'files-browser-transfer.png') });

  await page.dblclick('.fb-row[data-path="/home/u/proj/src/main.ts"]').catch(() => {});
  await page.evaluate(() => fb.open('/home/u/proj/src/main.ts', false));
  await page.waitForSelector('.fb-editor .cm-content');
  await page.keyboard.type('const greeting: string = "hello";\n');
  await settle();
  await page.screenshot({ path: join(out, 'files-editor.png') });

  const web = await openFilesPage(browser, { local: {} });
  await web.evaluate(() => new files.WebFeatherView(files.featherWindow(40, 40, 700, 440), { label: 'w', startUrl: 'example.com' }));
  await web.clock.runFor(100);
  await settle();
  await web.screenshot({ path: join(out, 'web-feather.png') });
  await web.evaluate(() => files.openDirectoryPicker({ startPath: '/' }));
  await settle();
  await web.screenshot({ path: join(out, 'web-feather-frozen-picker.png') });
} finally {
  await browser.close();
}
