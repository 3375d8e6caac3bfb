// The swatch picker through which the feather and project dialogs choose a colour.
import { el } from '../util/dom';
import { colorName, contrastColor, NAMED_COLORS, type NamedColor } from './colors';
import { icon } from './icons';

export interface ColorPicker {
  element: HTMLDivElement;
  getColor(): string;
  setColor(color: string): void;
}

export function createColorPicker(initial: string): ColorPicker {
  const swatches: NamedColor[] =
    colorName(initial) === undefined ? [{ name: 'Current', color: initial }, ...NAMED_COLORS] : [...NAMED_COLORS];
  let current = initial;

  const element = el('div', 'fd-color-picker');
  const caption = el('div', 'modal-label', 'Color');
  const nameSpan = el('span', 'fd-color-name');
  caption.append(nameSpan);
  const group = el('div', 'fd-colors', undefined, { role: 'radiogroup', 'aria-label': 'Colour' });
  element.append(caption, group);

  const buttons = new Map<string, HTMLButtonElement>();
  for (const swatch of swatches) {
    const button = el('button', 'fd-color', undefined, { type: 'button', role: 'radio', title: swatch.name, 'aria-label': swatch.name });
    button.style.setProperty('--swatch-color', swatch.color);
    const check = icon('check', 14);
    check.classList.add('fd-color-check');
    check.style.color = contrastColor(swatch.color);
    button.append(check);
    button.addEventListener('click', () => choose(swatch.color));
    buttons.set(swatch.color.toLowerCase(), button);
    group.append(button);
  }

  const indexOfCurrent = () => swatches.findIndex((s) => s.color.toLowerCase() === current.toLowerCase());

  function mark(): void {
    const selected = current.toLowerCase();
    for (const [key, button] of buttons) {
      const on = key === selected;
      button.classList.toggle('is-active', on);
      button.setAttribute('aria-checked', on ? 'true' : 'false');
      button.tabIndex = on ? 0 : -1;
    }
    nameSpan.textContent = ` — ${colorName(current) ?? 'Current'}`;
  }

  function choose(color: string): void {
    current = color;
    mark();
  }

  group.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    e.preventDefault();
    const step = e.key === 'ArrowRight' ? 1 : -1;
    const from = indexOfCurrent();
    const next = swatches[(Math.max(from, 0) + step + swatches.length) % swatches.length];
    choose(next.color);
    buttons.get(next.color.toLowerCase())?.focus();
  });

  mark();
  return {
    element,
    getColor: () => current,
    setColor(color) {
      const swatch = swatches.find((s) => s.color.toLowerCase() === color.toLowerCase());
      if (swatch) choose(swatch.color);
    },
  };
}
