// The process, CPU and memory chips in a terminal's title bar.
import { icon } from '../kit/icons';
import { el } from '../util/dom';
import { formatSize } from '../util/format';
import type { PtyStats } from '../commands';

export class StatsBadge {
  readonly element = el('div', 'term-stats');

  render(pid: number | null, stats: PtyStats | null): void {
    const chips: HTMLElement[] = [];
    const chip = (name: string, text: string, tip: string) => {
      const c = el('span', 'term-stat', undefined, { title: tip });
      c.append(icon(name, 12), el('span', undefined, text));
      chips.push(c);
    };
    if (pid !== null && pid !== undefined) chip('hash', String(pid), 'Process ID');
    if (stats) {
      chip('cpu', `${Math.round(stats.cpu ?? 0)}%`, 'CPU');
      chip('memoryStick', formatSize(stats.memoryBytes ?? 0), 'Memory');
    }
    this.element.replaceChildren(...chips);
  }
}
