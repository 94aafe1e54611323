// The appearance file and the page's own appearance state.
//
// File: a JSON object written with two-space indentation, keys in this order:
//   version 1, uiScale (number), toolbarScale (number), cssOverrides (variable name → value),
//   customCss (text), checklistStatusStyles (status key → { glyph, color })
// Import accepts a file only when uiScale is a number and cssOverrides an object; toolbarScale only from 80 to 130.
// An override survives only for a known variable with a value that passes its kind's check, and customCss is never
// taken from a file. Style element "custom-css": ":root {" with one "  name: value;" line per override and "}", then
// a blank line and the custom CSS.

import { DEFAULT_STATUS_STYLES, STATUS_KEYS, type StatusKey, type StatusStyle } from '../values/statuses';
import { VARS_BY_NAME, type VarKind } from './variables';

export const OVERRIDES_KEY = 'korvalune-css-overrides';
export const CUSTOM_CSS_KEY = 'korvalune-custom-css';
export const STYLE_ELEMENT_ID = 'custom-css';
export const MAX_VALUE_LENGTH = 200;

const REFUSED = [';', '{', '}', 'url(', '@', '/*', 'expression('];

function refused(value: string): boolean {
  const lower = value.toLowerCase();
  return REFUSED.some((r) => lower.includes(r));
}

const NUM = '-?(?:\\d+(?:\\.\\d*)?|\\.\\d+)';
const NUM_OR_PCT = `${NUM}%?`;
const SEP = '(?:\\s*,\\s*|\\s+)';
const ALPHA_SEP = '(?:\\s*[,/]\\s*|\\s+)';
const RGB_RE = new RegExp(`^rgba?\\(\\s*${NUM_OR_PCT}${SEP}${NUM_OR_PCT}${SEP}${NUM_OR_PCT}(?:${ALPHA_SEP}${NUM_OR_PCT})?\\s*\\)$`, 'i');
const HSL_RE = new RegExp(`^hsla?\\(\\s*${NUM}(?:deg)?${SEP}${NUM}%${SEP}${NUM}%(?:${ALPHA_SEP}${NUM_OR_PCT})?\\s*\\)$`, 'i');
const LENGTH_RE = new RegExp(`^${NUM}(?:px|rem|em|%|vh|vw|pt)?$`, 'i');

export function isColorValue(value: string): boolean {
  return /^#[0-9a-f]{3,8}$/i.test(value) || RGB_RE.test(value) || HSL_RE.test(value) || /^[a-z]+$/i.test(value);
}

function fitsKind(kind: VarKind, value: string): boolean {
  switch (kind) {
    case 'color':
      return isColorValue(value);
    case 'font-size':
    case 'number':
    case 'text':
      return LENGTH_RE.test(value);
    case 'font-weight':
      return /^(?:[1-9]00|normal|bold|bolder|lighter)$/i.test(value);
    case 'font-family':
      return /^[A-Za-z0-9 ,'"-]+$/.test(value);
    case 'glyph': {
      const m = /^(['"])(.*)\1$/s.exec(value);
      return m !== null && !/[{};]/.test(m[2]) && !m[2].includes(m[1]) && Array.from(m[2]).length <= 8;
    }
  }
}

/** The trimmed value when it may be imported for the variable, else null. */
export function checkOverride(name: string, value: unknown): string | null {
  const variable = VARS_BY_NAME.get(name);
  if (!variable || typeof value !== 'string') return null;
  const v = value.trim();
  if (v === '' || v.length > MAX_VALUE_LENGTH || refused(v)) return null;
  return fitsKind(variable.kind, v) ? v : null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function checkStatusStyle(entry: unknown): StatusStyle | null {
  if (!isObject(entry) || typeof entry.glyph !== 'string' || typeof entry.color !== 'string') return null;
  const glyph = entry.glyph.trim();
  const color = entry.color.trim();
  const glyphOk = [1, 2].includes(Array.from(glyph).length) && !/[\s<>&"'`\\]/.test(glyph);
  const colorOk = color.length <= MAX_VALUE_LENGTH && !refused(color) && isColorValue(color);
  return glyphOk && colorOk ? { glyph, color } : null;
}

export interface ImportedAppearance {
  uiScale: number;
  toolbarScale?: number;
  cssOverrides: Record<string, string>;
  checklistStatusStyles?: Record<StatusKey, StatusStyle>;
}

/** What an appearance file may change, or null when the file is refused as a whole. */
export function readAppearanceFile(text: string): ImportedAppearance | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(data) || typeof data.uiScale !== 'number' || !Number.isFinite(data.uiScale) || !isObject(data.cssOverrides)) {
    return null;
  }
  const result: ImportedAppearance = { uiScale: data.uiScale, cssOverrides: {} };
  if (typeof data.toolbarScale === 'number' && data.toolbarScale >= 80 && data.toolbarScale <= 130) {
    result.toolbarScale = data.toolbarScale;
  }
  for (const [name, value] of Object.entries(data.cssOverrides)) {
    const ok = checkOverride(name, value);
    if (ok !== null) result.cssOverrides[name] = ok;
  }
  const styles = data.checklistStatusStyles;
  if (isObject(styles)) {
    const out = {} as Record<StatusKey, StatusStyle>;
    for (const key of STATUS_KEYS) {
      out[key] = (Object.hasOwn(styles, key) ? checkStatusStyle(styles[key]) : null) ?? { ...DEFAULT_STATUS_STYLES[key] };
    }
    result.checklistStatusStyles = out;
  }
  return result;
}

export interface AppearanceState {
  uiScale: number;
  toolbarScale: number;
  cssOverrides: Record<string, string>;
  customCss: string;
  checklistStatusStyles: Record<string, StatusStyle>;
}

/** The appearance file's text for the current state. */
export function writeAppearanceFile(state: AppearanceState): string {
  return JSON.stringify(
    {
      version: 1,
      uiScale: state.uiScale,
      toolbarScale: state.toolbarScale,
      cssOverrides: state.cssOverrides,
      customCss: state.customCss,
      checklistStatusStyles: state.checklistStatusStyles,
    },
    null,
    2,
  );
}

/** The text of the "custom-css" style element (to be set as its textContent). */
export function styleText(overrides: Readonly<Record<string, string>>, customCss: string): string {
  const names = Object.keys(overrides);
  if (names.length === 0) return customCss;
  return `:root {\n${names.map((n) => `  ${n}: ${overrides[n]};`).join('\n')}\n}\n\n${customCss}`;
}

/** Overrides kept in local storage: an object of texts; anything unreadable gives none, values not text are dropped. */
export function readStoredOverrides(text: string | null): Record<string, string> {
  try {
    const data: unknown = text === null ? null : JSON.parse(text);
    if (!isObject(data)) return {};
    return Object.fromEntries(Object.entries(data).filter((e): e is [string, string] => typeof e[1] === 'string'));
  } catch {
    return {};
  }
}

/**
 * What a glyph row stores for a typed entry: blanks as typed; a quoted entry trimmed; an entry opened by a quote that
 * it does not close, nothing (null: no change); anything else trimmed and put in single quotes.
 */
export function glyphFromTyped(typed: string): string | null {
  const t = typed.trim();
  if (t === '') return typed;
  const q = t[0];
  if (q === "'" || q === '"') return t.length >= 2 && t.endsWith(q) ? t : null;
  return `'${t}'`;
}

/** The glyph a value shows, without its quotes. */
export function unquoteGlyph(value: string): string {
  const m = /^(['"])(.*)\1$/s.exec(value.trim());
  return m ? m[2] : value;
}

/** #rrggbb of a #rgb or #rrggbb value; null for any other form (the page resolves those through its style). */
export function hexColor(value: string): string | null {
  const v = value.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(v)) return v;
  if (/^#[0-9a-f]{3}$/.test(v)) return `#${v[1]}${v[1]}${v[2]}${v[2]}${v[3]}${v[3]}`;
  return null;
}

/**
 * #rrggbb of a colour as the web view computes it: "rgb(r, g, b)", "rgba(r, g, b, a)", or "color(srgb r g b)" with
 * channels from 0 to 1, which is how a mixed colour comes back. Null for anything else.
 */
export function hexFromComputed(computed: string): string | null {
  const hex = (channels: number[]) => `#${channels.map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, '0')).join('')}`;
  const rgb = /^rgba?\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)/.exec(computed.trim());
  if (rgb) return hex([rgb[1], rgb[2], rgb[3]].map(Number));
  const srgb = /^color\(srgb\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)/.exec(computed.trim());
  if (srgb) return hex([srgb[1], srgb[2], srgb[3]].map((c) => Number(c) * 255));
  return null;
}

/** One scale step within its range: uiScale by 25 in 75–150, toolbarScale by 10 in 80–130. */
export function stepScale(which: 'ui' | 'toolbar', current: number, direction: -1 | 1): number {
  const [step, min, max] = which === 'ui' ? [25, 75, 150] : [10, 80, 130];
  return Math.min(max, Math.max(min, current + direction * step));
}
