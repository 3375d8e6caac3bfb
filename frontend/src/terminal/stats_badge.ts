// The process, CPU and memory chips in a terminal's title bar.
import { icon } from '../kit/icons';
import { el } from '../util/dom';
import { formatSize } from '../util/format';
import type { PtyStats } from '../commands';

export class StatsBadge {
  readonly element = el('div', 'term-stats');
  // What the chips show now: a poll that finds the same figures rebuilds
  // nothing, so an idle terminal's title bar is never laid out again.
  private shown: string | null = null;

  render(pid: number | null, stats: PtyStats | null): void {
    const texts: Array<[string, string, string]> = [];
    if (pid !== null && pid !== undefined) texts.push(['hash', String(pid), 'Process ID']);
    if (stats) {
      texts.push(['cpu', `${Math.round(stats.cpu ?? 0)}%`, 'CPU']);
      texts.push(['memoryStick', formatSize(stats.memoryBytes ?? 0), 'Memory']);
    }
    const key = JSON.stringify(texts);
    if (key === this.shown) return;
    this.shown = key;
    this.element.replaceChildren(
      ...texts.map(([name, text, tip]) => {
        const c = el('span', 'term-stat', undefined, { title: tip });
        c.append(icon(name, 12), el('span', undefined, text));
        return c;
      }),
    );
  }
}
