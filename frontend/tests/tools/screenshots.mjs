// Takes pictures of the page for a person to look at: the splash, the welcome
// view and a project with dialogs open. Usage: node screenshots.mjs OUT_DIR
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { booted, startBrowser, until } from '../browser/harness.mjs';
import { feather, twoProjects, uuid } from '../browser/fixtures.mjs';

const out = process.argv[2] ?? '.';
import { testDist as dist } from '../browser/harness.mjs';
const browser = await startBrowser();
// CSS transitions and animations run on real time, not on the page's fake clock.
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const splash = await browser.open(twoProjects());
  await until(splash, () => window.__fake.calls('plugin:window|show').length > 0);
  await settle(2600);
  await splash.screenshot({ path: join(out, 'splash.png') });

  const welcome = await browser.open(twoProjects({ global: { activeQuarnId: null } }));
  await booted(welcome);
  await welcome.screenshot({ path: join(out, 'welcome.png') });

  const init = twoProjects();
  init.projects[0].wings[0].feathers.push(feather(uuid(9), 3, { name: 'htop', rect: { x: 460, y: 180, width: 520, height: 340 } }));
  const project = await browser.open(init);
  await booted(project);
  // The kit page's entry shares the page's modules, so its helpers act on this page.
  const kitHtml = await readFile(join(dist, 'tests/pages/kit.html'), 'utf8');
  const kitEntry = /src="([^"]+)"/.exec(kitHtml)[1].replace(/^(\.\.\/)+/, '/');
  await project.evaluate((src) => import(src), kitEntry);
  await project.evaluate(() => {
    window.dlg = kit.openModal('Edit project');
    dlg.form.append(kit.modalField('Name', kit.modalInput('Project name', 'Alpha')));
    dlg.form.append(kit.createColorPicker('#5BE0C8').element, kit.modalActions('Save').row);
    kit.showToast('Moved to B');
  });
  await project.clock.runFor(200);
  await settle();
  await project.screenshot({ path: join(out, 'project-dialog.png') });
  await project.evaluate(() => {
    dlg.destroy();
    kit.promptDialog('Rename wing', { label: 'Wing name', value: 'A', okLabel: 'Rename' });
  });
  await settle();
  await project.screenshot({ path: join(out, 'project-prompt.png') });

  const menu = await browser.open(init);
  await booted(menu);
  await menu.evaluate((src) => import(src), kitEntry);
  await menu.evaluate(() => {
    const owner = kit.contextMenuOwner(true);
    owner.open(new MouseEvent('contextmenu', { clientX: 420, clientY: 160 }), [
      { label: 'Rename', action() {} },
      { label: 'Move to wing', action() {} },
      { label: 'Close wing', enabled: false, action() {} },
    ]);
  });
  await settle();
  await menu.screenshot({ path: join(out, 'project-menu.png') });
} finally {
  await browser.close();
}
