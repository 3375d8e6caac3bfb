// The product mark as a DOM drawing.
import { MARK_ATTRS, MARK_SHAPES } from './mark_shape';

const SVG_NS = 'http://www.w3.org/2000/svg';

export function productMark(size = 18): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [k, v] of Object.entries(MARK_ATTRS)) svg.setAttribute(k, v);
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('class', 'icon');
  for (const [tag, attrs] of MARK_SHAPES) {
    const child = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) child.setAttribute(k, v);
    svg.append(child);
  }
  return svg;
}
