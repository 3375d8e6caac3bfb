// The named colours offered for projects and launchers.
export interface NamedColor {
  name: string;
  color: string;
}

export const NAMED_COLORS: readonly NamedColor[] = [
  { name: 'Red', color: '#FA5252' },
  { name: 'Orange', color: '#FD7E14' },
  { name: 'Amber', color: '#F5A623' },
  { name: 'Yellow', color: '#FACC15' },
  { name: 'Lime', color: '#A3E635' },
  { name: 'Green', color: '#51CF66' },
  { name: 'Teal', color: '#20C997' },
  { name: 'Cyan', color: '#22D3EE' },
  { name: 'Sky', color: '#4DABF7' },
  { name: 'Blue', color: '#4D7CFF' },
  { name: 'Indigo', color: '#7C5CFF' },
  { name: 'Violet', color: '#9775FA' },
  { name: 'Purple', color: '#C77DFF' },
  { name: 'Magenta', color: '#E64980' },
  { name: 'Pink', color: '#F783AC' },
  { name: 'Brown', color: '#B07D52' },
  { name: 'Slate', color: '#94A3B8' },
];

export function colorName(color: string): string | undefined {
  const lower = color.toLowerCase();
  return NAMED_COLORS.find((c) => c.color.toLowerCase() === lower)?.name;
}

export function contrastColor(color: string): string {
  const channel = (at: number) => parseInt(color.slice(at, at + 2), 16) / 255;
  const luminance = 0.299 * channel(1) + 0.587 * channel(3) + 0.114 * channel(5);
  return luminance > 0.6 ? '#11151c' : '#ffffff';
}
