// A project's icon: its own when it is a known icon name, else the folder,
// tinted in the project's colour.
import type { ProjectSummary } from '../commands';
import { icon, isKnownIcon } from '../kit/icons';

export function projectIcon(entry: Pick<ProjectSummary, 'icon' | 'color'>, size: number): SVGElement {
  const svg = icon(isKnownIcon(entry.icon) ? entry.icon : 'folder', size);
  svg.style.setProperty('--icon-color', entry.color);
  return svg;
}
