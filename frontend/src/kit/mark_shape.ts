// The product mark, an owl, as the elements of a 24 x 24 stroked drawing. The
// page's build also draws it into the splash, so both are one drawing.
export const MARK_SHAPES: ReadonlyArray<readonly [string, Record<string, string>]> = [
  ['path', { d: 'M12 4.2c-3.9 0-7 2.6-7 6.3v4.9c0 3.7 3.1 6.4 7 6.4s7-2.7 7-6.4v-4.9c0-3.7-3.1-6.3-7-6.3z' }],
  ['path', { d: 'M5.6 7.4 4.4 2.8l4.3 2.1' }],
  ['path', { d: 'M18.4 7.4l1.2-4.6-4.3 2.1' }],
  ['circle', { cx: '9.2', cy: '10.3', r: '2.2' }],
  ['circle', { cx: '14.8', cy: '10.3', r: '2.2' }],
  ['path', { d: 'm11.1 12.9.9 1.5.9-1.5' }],
  ['path', { d: 'm9.4 17.6 1.3.9 1.3-.9 1.3.9 1.3-.9' }],
  ['path', { d: 'M5.2 13.4c1.6.9 2.5 2.5 2.6 4.6' }],
  ['path', { d: 'M18.8 13.4c-1.6.9-2.5 2.5-2.6 4.6' }],
];

export const MARK_ATTRS: Record<string, string> = {
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
};

// The drawing as markup, for the page's static splash (built from the constants
// above, never from outside text).
export function markMarkup(size: number, strokeWidth: number, extra: Record<string, string> = {}): string {
  const attrs = { xmlns: 'http://www.w3.org/2000/svg', width: String(size), height: String(size), ...MARK_ATTRS, 'stroke-width': String(strokeWidth), ...extra };
  const attrText = (a: Record<string, string>) => Object.entries(a).map(([k, v]) => ` ${k}="${v}"`).join('');
  const inner = MARK_SHAPES.map(([tag, a]) => `<${tag}${attrText(a)}/>`).join('');
  return `<svg${attrText(attrs)}>${inner}</svg>`;
}
