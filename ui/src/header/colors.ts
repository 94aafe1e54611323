// Note and tree colours. A colour is any CSS colour text, possibly from a peer or an import: it is only ever set as
// the value of a single style property, and its translucent forms are mixed by the browser, never spelled by us.
export const kPresetColors = ['#89b4fa', '#a6e3a1', '#f9e2af', '#f38ba8', '#cba6f7', '#fab387'] as const;
export const kDefaultCustomColor = '#89b4fa';

export type ColorTreatment = 'wash' | 'border' | 'header';

// The alphas of the page's colour layers, as bytes.
export const kAlpha = { wash: 0x1a, header: 0x38, leaf: 0x58, tagChip: 0x22 } as const;

// `color` at `alpha` (0-255) as a colour-mix expression, to be set as one style property's value.
export function withAlpha(color: string, alpha: number): string {
  const percent = Math.round((alpha / 255) * 10000) / 100;
  return `color-mix(in srgb, ${color} ${percent}%, transparent)`;
}

// A colour that is safe to hand to a colour-mix expression: it must parse as a colour on its own, or the whole
// expression (and only it) would be dropped. Text that is not a single colour value gives null.
const checked = new Map<string, string | null>();

export function usableColor(color: string | null | undefined): string | null {
  if (color === null || color === undefined) return null;
  const known = checked.get(color);
  if (known !== undefined) return known;
  const value = color.trim();
  let out: string | null = value;
  if (value === '' || /[;{}]/.test(value)) out = null;
  else if (typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && !CSS.supports('color', value)) out = null;
  if (checked.size > 1000) checked.clear();
  checked.set(color, out);
  return out;
}

// The stored treatment as the popover shows it: "wash" when none is stored.
export function shownTreatment(treatment: string | null): ColorTreatment {
  return treatment === 'border' || treatment === 'header' ? treatment : 'wash';
}

// The input[type=color] value for a colour: its #rrggbb form, or the default for anything else.
export function pickerValue(color: string | null): string {
  const v = (color ?? '').trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(v)) return v;
  if (/^#[0-9a-f]{3}$/.test(v)) return `#${v[1]}${v[1]}${v[2]}${v[2]}${v[3]}${v[3]}`;
  return kDefaultCustomColor;
}

// The style of a coloured tree row: a diagonal gradient from the bottom-left corner, fading out at 78 %.
export function leafStyle(color: string | null): Record<string, string> {
  const c = usableColor(color);
  if (c === null) return {};
  return { backgroundImage: `linear-gradient(to top right, ${withAlpha(c, kAlpha.leaf)}, transparent 78%)` };
}
