// The hover card of a project row: name, folder, counts and when it was
// last opened. A late summary for a row no longer hovered is dropped.
import type { ProjectSummary } from '../commands';
import { el } from '../util/dom';
import { ignoreFailure } from '../util/ignore_failure';
import { formatAge, formatCount } from '../util/format';
import { projectIcon, projectName } from './project_icon';

export class ProjectPopover {
  private readonly root = el('div', 'project-popover');
  private token = 0;

  constructor(private readonly summary: (id: string) => Promise<{ wings: number; feathers: number }>) {
    this.root.hidden = true;
    document.body.append(this.root);
  }

  show(row: HTMLElement, entry: ProjectSummary): void {
    const mine = ++this.token;
    const head = el('div', 'popover-head');
    const mark = projectIcon(entry, 15);
    mark.classList.add('popover-icon');
    head.append(mark, el('span', 'popover-name', projectName(entry)));
    const stats = el('div', 'popover-stats', '…');
    const box = row.getBoundingClientRect();
    this.root.style.left = `${box.right + 10}px`;
    this.root.style.top = `${box.top}px`;
    this.root.hidden = false;
    if (entry.loadError !== undefined) {
      this.root.replaceChildren(head, el('div', 'popover-path', entry.loadError));
      return;
    }
    this.root.replaceChildren(
      head,
      el('div', 'popover-path', entry.path),
      stats,
      el('div', 'popover-time', `opened ${formatAge(entry.lastOpenedAt, Date.now())}`),
    );
    const counts = ignoreFailure(this.summary(entry.id), 'a failed summary counts 0 wings and 0 feathers', { wings: 0, feathers: 0 });
    void counts.then((s) => {
      if (this.token === mine) stats.textContent = `${formatCount(s.feathers, 'feather')} · ${formatCount(s.wings, 'wing')}`;
    });
  }

  hide(): void {
    this.token += 1;
    this.root.hidden = true;
  }
}
