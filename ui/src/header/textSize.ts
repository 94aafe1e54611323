// The editor's text size: 60 % to 200 % in steps of 10 %, kept as the appearance override of "--font-size-editor"
// (n % is n/100 rem); 100 % is no override at all.
import { OVERRIDES_KEY, readStoredOverrides } from '../appearance/file';

export const kEditorFontVar = '--font-size-editor';
export const kMinTextSize = 60;
export const kMaxTextSize = 200;

export function stepTextSize(current: number, direction: -1 | 1): number {
  return Math.min(kMaxTextSize, Math.max(kMinTextSize, Math.round(current / 10) * 10 + direction * 10));
}

// The size an override value stands for; 100 for none or one that is not in rem.
export function textSizeOf(value: string | undefined): number {
  const m = /^(\d+(?:\.\d+)?)rem$/.exec(value?.trim() ?? '');
  if (!m) return 100;
  return Math.min(kMaxTextSize, Math.max(kMinTextSize, Math.round(Number(m[1]) * 100)));
}

// The overrides with the size set (or removed at 100 %).
export function withTextSize(overrides: Readonly<Record<string, string>>, size: number): Record<string, string> {
  const out = { ...overrides };
  if (size === 100) delete out[kEditorFontVar];
  else out[kEditorFontVar] = `${size / 100}rem`;
  return out;
}

function storedOverrides(): Record<string, string> {
  try {
    return readStoredOverrides(localStorage.getItem(OVERRIDES_KEY));
  } catch {
    return {};
  }
}

export function currentTextSize(): number {
  return textSizeOf(storedOverrides()[kEditorFontVar]);
}

// Stores the size and applies it to the page.
export function applyTextSize(size: number): void {
  const overrides = withTextSize(storedOverrides(), size);
  try {
    localStorage.setItem(OVERRIDES_KEY, JSON.stringify(overrides));
  } catch (e) {
    console.error('[korvalune] editor text size not saved:', e);
  }
  const root = document.documentElement.style;
  if (overrides[kEditorFontVar]) root.setProperty(kEditorFontVar, overrides[kEditorFontVar]);
  else root.removeProperty(kEditorFontVar);
}
