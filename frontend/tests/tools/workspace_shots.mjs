// Takes pictures of the workspace for a person to look at: a wing with
// terminals, a files and a web feather, the wing bar's menu, the move menu
// and the sidebar's hover card. Usage: node workspace_shots.mjs OUT_DIR
import { join } from 'node:path';
import { booted, startBrowser } from '../browser/harness.mjs';
import { feather, project, twoProjects, uuid } from '../browser/fixtures.mjs';

const out = process.argv[2] ?? '.';
const browser = await startBrowser();
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const init = twoProjects({ global: { activeQuarnId: 'alpha', sidebarCollapsed: false, railCollapsed: false } });
  init.projects[0] = project('alpha', 'Alpha', [
    {
      id: 'wa',
      name: 'Build',
      feathers: [
        feather(uuid(1), 1, { name: 'zsh #1', rect: { x: 4, y: 4, width: 460, height: 300 } }),
        feather(uuid(2), 2, { name: 'htop', rect: { x: 468, y: 4, width: 310, height: 300 } }),
        feather(uuid(3), 3, { name: 'Files', kind: 'files', rect: { x: 120, y: 200, width: 480, height: 280 } }),
        feather(uuid(4), 4, { name: 'logs', nodeId: 'worker', rect: { x: 4, y: 308, width: 300, height: 200 } }),
        feather(uuid(6), 5, { name: 'example.org', kind: 'browser', url: 'https://example.org/', rect: { x: 470, y: 330, width: 310, height: 250 } }),
      ],
    },
    { id: 'wb', name: 'Deploy', feathers: [feather(uuid(5), 1)] },
    { id: 'wc', name: 'Notes', feathers: [] },
  ], { lastOpenedAt: Date.parse('2026-01-01T00:00:00Z') - 90_000 });
  init.files.local['/home/u/alpha/src'] = 'dir';
  init.files.local['/home/u/alpha/README.md'] = '# Alpha';
  const page = await browser.open(init);
  await booted(page);
  await page.evaluate((id) => window.__fake.pty.output(id, 'u@host:~/alpha$ ls\r\nsrc  tests  README.md\r\nu@host:~/alpha$ '), uuid(1));
  await settle();
  // The terminal paints on animation frames, which follow the page's clock.
  await page.clock.runFor(100);
  await settle();
  await page.screenshot({ path: join(out, 'wing.png') });

  await page.click('.wing-tab[data-wing-id="wb"]', { button: 'right' });
  await settle();
  await page.screenshot({ path: join(out, 'wing-menu.png') });
  // A menu closes on an outside press once armed on the page's (fake) clock.
  await page.clock.runFor(1);
  await page.mouse.click(700, 700);

  await page.click(`[data-feather-id="${uuid(3)}"] .term-move`);
  await settle();
  await page.screenshot({ path: join(out, 'move-menu.png') });
  await page.clock.runFor(1);
  await page.mouse.click(700, 700);

  await page.hover('.project-row[data-quarn-id="alpha"]');
  await settle();
  await page.screenshot({ path: join(out, 'sidebar-popover.png') });
} finally {
  await browser.close();
}
