// The page's appearance: the variable overrides and the custom CSS, kept in local storage and applied together
// through the style element "custom-css" at the end of the document head (always written as text).
import { shallowRef } from 'vue';
import { CUSTOM_CSS_KEY, OVERRIDES_KEY, STYLE_ELEMENT_ID, readStoredOverrides, styleText } from './file';

export const overrides = shallowRef<Record<string, string>>({});
export const customCss = shallowRef('');

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    console.error('[korvalune] appearance not saved:', e);
  }
}

function styleElement(): HTMLStyleElement {
  let element = document.getElementById(STYLE_ELEMENT_ID) as HTMLStyleElement | null;
  if (!element) {
    element = document.createElement('style');
    element.id = STYLE_ELEMENT_ID;
  }
  // Last in the head, so its rules win over the page's own style sheets.
  document.head.appendChild(element);
  return element;
}

function render(): void {
  styleElement().textContent = styleText(overrides.value, customCss.value);
}

// Reads both keys again and rewrites the element (at start-up, and when another part of the page stored overrides).
export function loadAppearance(): void {
  overrides.value = readStoredOverrides(read(OVERRIDES_KEY));
  customCss.value = read(CUSTOM_CSS_KEY) ?? '';
  render();
}

export function setOverrides(next: Record<string, string>): void {
  overrides.value = next;
  write(OVERRIDES_KEY, JSON.stringify(next));
  render();
}

// One override changed on top of what is stored now: the editor's text size writes the same key on its own.
export function setOverride(name: string, value: string): void {
  setOverrides({ ...readStoredOverrides(read(OVERRIDES_KEY)), [name]: value });
}

export function resetOverride(name: string): void {
  const next = readStoredOverrides(read(OVERRIDES_KEY));
  delete next[name];
  setOverrides(next);
}

export function setCustomCss(text: string): void {
  customCss.value = text;
  write(CUSTOM_CSS_KEY, text);
  render();
}
