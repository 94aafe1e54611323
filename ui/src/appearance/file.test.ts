import { describe, expect, it } from 'vitest';
import { APPEARANCE_VARS, LIGHT_PRESET, fontFamilyPreset } from './variables';
import { checkOverride, glyphFromTyped, hexColor, hexFromComputed, readAppearanceFile, readStoredOverrides, stepScale, styleText, writeAppearanceFile } from './file';
import { DEFAULT_STATUS_STYLES } from '../values/statuses';

const file = (over: Record<string, unknown>) => JSON.stringify({ version: 1, uiScale: 100, toolbarScale: 100, cssOverrides: {}, ...over });

describe('appearance variables', () => {
  it('has 63 variables, unique, and a light preset of 32 known ones', () => {
    expect(new Set(APPEARANCE_VARS.map((v) => v.name)).size).toBe(63);
    const names = new Set(APPEARANCE_VARS.map((v) => v.name));
    expect(Object.keys(LIGHT_PRESET).filter((n) => names.has(n))).toHaveLength(32);
  });

  it('matches font-family presets with either quote', () => {
    expect(fontFamilyPreset('"Courier New", Courier, monospace')).toBe("'Courier New', Courier, monospace");
    expect(fontFamilyPreset('Fira Code')).toBeNull();
  });
});

describe('appearance file import', () => {
  it('keeps only valid values of known variables, never the custom CSS, and ignores toolbarScale 140', () => {
    const imported = readAppearanceFile(
      file({
        toolbarScale: 140,
        customCss: 'body { display: none }',
        cssOverrides: {
          '--color-accent': ' #ff0000 ',
          '--color-bg-popup': 'url(https://example.org/x.png)',
          '--border-width': '1'.repeat(199) + 'px',
          '--color-border': 'rgba(1, 2, 3, 0.5)',
          '--not-a-variable': '#fff',
          '--font-weight-bold': 'bold',
        },
      }),
    );
    expect(imported).toEqual({ uiScale: 100, cssOverrides: { '--color-accent': '#ff0000', '--color-border': 'rgba(1, 2, 3, 0.5)', '--font-weight-bold': 'bold' } });
  });

  it.each([
    ['no uiScale', JSON.stringify({ cssOverrides: {} })],
    ['uiScale as text', file({ uiScale: '100' })],
    ['overrides as a list', file({ cssOverrides: [] })],
    ['not JSON', '{'],
    ['a list', '[]'],
  ])('refuses a file with %s', (_name, text) => expect(readAppearanceFile(text)).toBeNull());

  it.each([
    ['--color-accent', '#abc', true],
    ['--color-accent', '#abcdefab9', false],
    ['--color-accent', 'hsl(120, 50%, 40%)', true],
    ['--color-accent', 'hsla(120 50% 40% / 0.3)', true],
    ['--color-accent', 'rebeccapurple', true],
    ['--color-accent', 'color-mix(in srgb, red 30%, blue)', false],
    ['--color-accent', 'RED; x', false],
    ['--font-size-editor', '1.2rem', true],
    ['--font-size-editor', 'calc(1rem + 2px)', false],
    ['--tree-leaf-min-height', '-3', true],
    ['--font-weight-bold', '750', false],
    ['--font-family-code', "'Fira Code', monospace", true],
    ['--font-family-code', 'Fira@Code', false],
    ['--splitbar-glyph', "'abc'", true],
    ['--splitbar-glyph', "'a;b'", false],
    ['--splitbar-glyph', "'123456789'", false],
    ['--splitbar-glyph', '"⋮"', true],
    ['--splitbar-glyph', "'a'b'", false],
    ['--color-accent', 'EXPRESSION(alert(1))', false],
    ['--color-accent', '', false],
  ])('checks %s = %j: %s', (name, value, ok) => expect(checkOverride(name, value) !== null).toBe(ok));

  it('replaces checklist statuses per key, falling back to the default for a bad entry', () => {
    const imported = readAppearanceFile(
      file({ checklistStatusStyles: { done: { glyph: ' ☑ ', color: '#00ff00' }, failed: { glyph: '<b>', color: '#f00' }, deferred: { glyph: 'x', color: 'url(x)' } } }),
    );
    expect(imported?.checklistStatusStyles).toEqual({ ...DEFAULT_STATUS_STYLES, done: { glyph: '☑', color: '#00ff00' } });
    expect(readAppearanceFile(file({ checklistStatusStyles: [] }))?.checklistStatusStyles).toBeUndefined();
  });
});

describe('appearance state', () => {
  it('writes the file with its keys in order', () => {
    const text = writeAppearanceFile({ uiScale: 125, toolbarScale: 90, cssOverrides: { '--color-accent': '#fff' }, customCss: 'a{}', checklistStatusStyles: {} });
    expect(Object.keys(JSON.parse(text))).toEqual(['version', 'uiScale', 'toolbarScale', 'cssOverrides', 'customCss', 'checklistStatusStyles']);
    expect(text).toContain('\n  "uiScale": 125,');
  });

  it('builds the style text from overrides and custom CSS', () => {
    expect(styleText({ '--a': '1px', '--b': 'red' }, 'p { x: y }')).toBe(':root {\n  --a: 1px;\n  --b: red;\n}\n\np { x: y }');
    expect(styleText({}, 'p {}')).toBe('p {}');
  });

  it('reads stored overrides leniently', () => {
    expect(readStoredOverrides('{"--a":"1","--b":2}')).toEqual({ '--a': '1' });
    expect(readStoredOverrides('[1]')).toEqual({});
    expect(readStoredOverrides('oops')).toEqual({});
  });

  it.each([
    ["'x", null],
    ['x', "'x'"],
    [' ⋮ ', "'⋮'"],
    ['"y"', '"y"'],
    ['  ', '  '],
    ["'", null],
  ])('stores the glyph %j as %j', (typed, stored) => expect(glyphFromTyped(typed)).toBe(stored));

  it('expands short colours and stops scales at their ends', () => {
    expect([hexColor('#AbC'), hexColor('#a1b2c3'), hexColor('red')]).toEqual(['#aabbcc', '#a1b2c3', null]);
    // A mixed colour comes back from the web view in the srgb colour function, channels from 0 to 1.
    expect(['rgb(1, 2, 255)', 'rgba(16, 32, 48, 0.5)', 'color(srgb 0.294 0.349 0.482)', 'color(srgb 1 0.5 0 / 0.4)', 'transparent'].map(hexFromComputed)).toEqual([
      '#0102ff',
      '#102030',
      '#4b597b',
      '#ff8000',
      null,
    ]);
    expect([stepScale('ui', 150, 1), stepScale('ui', 75, -1), stepScale('toolbar', 130, 1), stepScale('toolbar', 80, -1)]).toEqual([150, 75, 130, 80]);
  });
});
