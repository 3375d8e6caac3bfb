import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { booted, calls, startBrowser, test, until } from './harness.mjs';
import { feather, project, twoProjects, uuid } from './fixtures.mjs';

describe('feather kinds', () => {
  let browser;
  before(async () => (browser = await startBrowser()));
  after(() => browser.close());

  test('a record kind opens the kind that claims it; a second claim of any of its kinds is refused whole', async () => {
    const page = await browser.openKit();
    const result = await page.evaluate(() => {
      const kinds = kit.createFeatherKinds();
      const declare = (kind, opens) => ({ kind, opens, icon: 'folder', firstTitle: kind, showsNode: true, build: () => ({ record: () => ({}) }) });
      kinds.registerFeatherKind(declare('terminal', ['term', 'ssh']));
      kinds.registerFeatherKind(declare('files'));
      const refused = [declare('files'), declare('shell', ['ssh']), declare('term')].map((k) => {
        try {
          kinds.registerFeatherKind(k);
          return 'registered';
        } catch (err) {
          return err.message;
        }
      });
      const opened = ['terminal', 'term', 'ssh', 'files', 'browser', 'shell'].map((k) => kinds.opening(k)?.kind ?? null);
      return { refused, opened };
    });
    assert.deepEqual(result.refused, [
      'the feather kind "files" is registered twice',
      'the feather kind "ssh" is registered twice',
      'the feather kind "term" is registered twice',
    ]);
    assert.deepEqual(result.opened, ['terminal', 'terminal', 'terminal', 'files', null, null]);
  });

  test('saved feathers open as their kind; one of a kind nobody claims opens as a terminal and keeps its kind', async () => {
    const stored = [
      feather(uuid(1), 1),
      feather(uuid(2), 2, { kind: 'files', name: 'Files', path: '/home/u/alpha' }),
      feather(uuid(3), 3, { kind: 'browser', name: 'Web', url: 'https://example.test/' }),
      feather(uuid(4), 4, { kind: 'mystery', name: 'odd' }),
    ];
    const page = await browser.open(twoProjects({ projects: [project('alpha', 'Alpha', [{ id: 'wa', name: 'A', feathers: stored }])] }));
    await booted(page);
    await until(page, () => document.querySelectorAll('.wing-canvas:not([hidden]) [data-feather-id]').length === 4);
    const contents = await page.evaluate(() =>
      [...document.querySelectorAll('.wing-canvas:not([hidden]) [data-feather-id]')].map((w) => [
        w.dataset.featherId,
        w.querySelector('.fb') ? 'files' : w.querySelector('.wv') ? 'web' : w.querySelector('.xterm') ? 'terminal' : 'none',
      ]),
    );
    assert.deepEqual(contents, [[uuid(1), 'terminal'], [uuid(2), 'files'], [uuid(3), 'web'], [uuid(4), 'terminal']]);
    const [save] = await calls(page, 'config_save_wing');
    assert.deepEqual(save.args.feathers.map((f) => [f.id, f.kind]), [[uuid(1), 'term'], [uuid(2), 'files'], [uuid(3), 'browser'], [uuid(4), 'mystery']]);
  });
});
