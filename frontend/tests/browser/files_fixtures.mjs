// Starting states and helpers for the file, editor, picker and web tests.
import { until } from './harness.mjs';

export async function openFilesPage(browser, files, extra = {}) {
  const page = await browser.open({ files, ...extra }, 'tests/pages/files.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  return page;
}

// A browser in a stand-in feather window, kept as window.fb (or window[name]).
export async function openBrowser(page, options = {}, name = 'fb', at = [20, 20]) {
  await page.evaluate(
    ({ options, name, at }) => {
      const h = files.featherWindow(at[0], at[1]);
      window[name + 'Handle'] = h;
      window[name] = new files.FileBrowser(h, options);
    },
    { options, name, at },
  );
  await until(page, (n) => window[n].getState().path !== undefined, name);
}

export const rowNames = (page, scope = '') =>
  page.$$eval(`${scope} .fb-list .fb-row:not(.is-parent) .fb-row-name`, (els) => els.map((e) => e.textContent));

export const project = {
  local: {
    '/home': 'dir',
    '/home/u': 'dir',
    '/home/u/proj': 'dir',
    '/home/u/proj/src': 'dir',
    '/home/u/proj/src/main.ts': 'console.log(1);\n',
    '/home/u/proj/B.md': '# b\n',
    '/home/u/proj/a.txt': 'aaaa',
    '/home/u/proj/zeta.json': '{"z": 1}',
    '/home/u/other': 'dir',
    '/home/u/other/x.txt': 'x',
  },
  worker: { '/srv': 'dir', '/srv/readme.txt': 'hello', '/srv/data': 'dir' },
};
