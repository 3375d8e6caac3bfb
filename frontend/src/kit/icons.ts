// Icons by name, drawn from the icon set and tinted through --icon-color.
import { createElement } from 'lucide';
import { iconTable } from './icon_table';

const byName = new Map(iconTable);

export const iconNames: readonly string[] = iconTable.map(([name]) => name);

export function isKnownIcon(name: string): boolean {
  return byName.has(name);
}

export function icon(name: string, size = 16): SVGElement {
  const node = byName.get(name);
  if (!node) throw new Error(`unknown icon ${name}`);
  const svg = createElement(node, { width: size, height: size, class: 'icon' });
  return svg as unknown as SVGElement;
}

export function setIconButton(button: HTMLElement, name: string, tooltip: string): void {
  button.title = tooltip;
  button.setAttribute('aria-label', tooltip);
  button.replaceChildren(icon(name, 15));
}
