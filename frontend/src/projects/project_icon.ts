// A project's icon: its own when it is a known icon name, else the folder,
// tinted in the project's colour; a warning for a project whose file cannot
// be read, which is shown under a name of its own, as its file holds its name.
import type { ProjectSummary } from '../commands';
import { icon, isKnownIcon } from '../kit/icons';

export function projectIcon(entry: Pick<ProjectSummary, 'icon' | 'color' | 'loadError'>, size: number): SVGElement {
  if (entry.loadError !== undefined) {
    const svg = icon('triangleAlert', size);
    svg.style.setProperty('--icon-color', 'var(--status-warn)');
    return svg;
  }
  const svg = icon(isKnownIcon(entry.icon) ? entry.icon : 'folder', size);
  svg.style.setProperty('--icon-color', entry.color);
  return svg;
}

export const UNREADABLE_PROJECT = 'Unreadable project';

export const projectName = (entry: Pick<ProjectSummary, 'name' | 'loadError'>): string =>
  entry.loadError !== undefined ? UNREADABLE_PROJECT : entry.name;
