// Pictures of the feather dialog, the launcher menu of the rail, the Feathers
// table and the top bar's statistics for a person to look at. Usage: node launcher_shots.mjs OUT_DIR
import { join } from 'node:path';
import { booted, startBrowser } from '../browser/harness.mjs';
import { project, twoProjects } from '../browser/fixtures.mjs';

const out = process.argv[2] ?? '.';
const browser = await startBrowser();
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const init = twoProjects({
    global: { activeQuarnId: 'alpha', sidebarCollapsed: false, railCollapsed: false },
    nodes: { nodes: [{ id: 'n1', name: 'build-box', kind: 'remote' }] },
    daemon: { stats: { cpu: 4.2, memoryBytes: 180 * 1024 * 1024, app: { pid: 812, cpu: 3.1, memoryBytes: 150 * 1024 * 1024 }, daemon: { pid: 813, cpu: 1.1, memoryBytes: 30 * 1024 * 1024 } } },
    sessions: [
      { uuid: '01900000-0000-7000-8000-0000000000aa', shellPid: 4711, kind: 'ai-term', cwd: '/', alive: true, spawnedAt: Date.parse('2025-12-31T22:00:00Z'),
        quarnId: 'gone', wingId: null, cpu: 23.4, memoryBytes: 310 * 1024 * 1024 },
    ],
  });
  init.projects[0] = project('alpha', 'Alpha', init.projects[0].wings, { launchers: [] });
  const page = await browser.open(init);
  await booted(page);
  await page.click('.rail-add-btn');
  await page.click('.fd-kind[data-kind="ai-term"]');
  await page.selectOption('.fd-params .fd-select', 'codex');
  await page.click('.fd-env-add');
  await page.fill('.fd-env-row:last-child .fd-env-key', 'GREETING');
  await page.fill('.fd-env-row:last-child .fd-env-value', `it's "$(whoami)"`);
  await settle();
  await page.screenshot({ path: join(out, 'feather-dialog.png') });
  await page.keyboard.press('Escape');

  await page.click('.rail-item[data-template-id="default-ssh"]');
  await page.fill('.fd-params input', 'deploy@build-box.lan');
  await page.selectOption('.feather-dialog > .fd-field > .fd-select', 'n1');
  await settle();
  await page.screenshot({ path: join(out, 'feather-dialog-ssh.png') });
  await page.keyboard.press('Escape');

  await page.click('.rail-item[data-template-id="default-claude"]', { button: 'right' });
  await page.hover('.wing-bar-context-menu .wing-menu-item:text-is("Duplicate")');
  await settle();
  await page.screenshot({ path: join(out, 'rail-menu.png') });
  await page.clock.runFor(10);
  await page.mouse.click(600, 700);

  await page.click('.status-total');
  await page.clock.runFor(1000);
  await settle();
  await page.screenshot({ path: join(out, 'feathers-table.png') });
  await page.keyboard.press('Escape');

  for (let i = 0; i < 90; i++) {
    await page.evaluate((n) => {
      const s = window.__fake.daemon.init.stats;
      s.cpu = 4 + 30 * Math.abs(Math.sin(n / 9));
      s.memoryBytes = (170 + n) * 1024 * 1024;
    }, i);
    await page.clock.runFor(1000);
  }
  await page.hover('#sys-stats');
  await settle();
  await page.screenshot({ path: join(out, 'sys-stats.png'), clip: { x: 780, y: 0, width: 500, height: 300 } });
} finally {
  await browser.close();
}
