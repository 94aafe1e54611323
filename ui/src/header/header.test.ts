import { describe, expect, it } from 'vitest';
import { extractedTitle } from './extract';
import { leafStyle, pickerValue, shownTreatment, withAlpha } from './colors';
import { stepTextSize, textSizeOf, withTextSize } from './textSize';
import { infoRows, viewStateText } from './info';
import { entry } from '../notes/fixture';

describe('extracted titles', () => {
  it.each([
    ['\n\n  ## Heading  \nrest', 'Heading'],
    ['- item', 'item'],
    ['> quoted', 'quoted'],
    ['12. numbered', 'numbered'],
    ['- - twice', '- twice'],
    ['#hashtag', '#hashtag'],
    ['   \n ', 'Untitled'],
    ['-', '-'],
    ['x'.repeat(70), `${'x'.repeat(60)}…`],
    [`${'y'.repeat(59)} tail`, `${'y'.repeat(59)}…`],
    ['x'.repeat(60), 'x'.repeat(60)],
  ])('of %j is %j', (text, want) => {
    expect(extractedTitle(text)).toBe(want);
  });
});

describe('colours', () => {
  it('mixes alphas without touching the colour text', () => {
    expect(withAlpha('red', 0x1a)).toBe('color-mix(in srgb, red 10.2%, transparent)');
    expect(withAlpha('#89b4fa', 0x58)).toBe('color-mix(in srgb, #89b4fa 34.51%, transparent)');
    expect(withAlpha('rgb(1 2 3)', 0xff)).toBe('color-mix(in srgb, rgb(1 2 3) 100%, transparent)');
  });

  it('paints no row from text that is not a single colour', () => {
    expect(leafStyle('red;background:url(x)')).toEqual({});
    expect(leafStyle('')).toEqual({});
    expect(leafStyle(null)).toEqual({});
  });

  it.each([
    [null, 'wash'],
    ['border', 'border'],
    ['header', 'header'],
    ['odd', 'wash'],
  ])('shows the treatment %j as %s', (stored, want) => {
    expect(shownTreatment(stored)).toBe(want);
  });

  it.each([
    ['#ABC', '#aabbcc'],
    ['#112233', '#112233'],
    ['red', '#89b4fa'],
    [null, '#89b4fa'],
  ])('starts the picker for %j at %s', (color, want) => {
    expect(pickerValue(color)).toBe(want);
  });
});

describe('editor text size', () => {
  it('steps by ten within 60 to 200', () => {
    expect(stepTextSize(60, -1)).toBe(60);
    expect(stepTextSize(70, -1)).toBe(60);
    expect(stepTextSize(200, 1)).toBe(200);
    expect(stepTextSize(100, 1)).toBe(110);
  });

  it('is an override in rem, none at 100 %', () => {
    expect(withTextSize({ '--x': '1' }, 60)).toEqual({ '--x': '1', '--font-size-editor': '0.6rem' });
    expect(withTextSize({ '--font-size-editor': '0.6rem' }, 100)).toEqual({});
    expect(textSizeOf('1.3rem')).toBe(130);
    expect(textSizeOf('13px')).toBe(100);
    expect(textSizeOf(undefined)).toBe(100);
  });
});

describe('note info', () => {
  const texts = { empty: '—', yes: 'Yes', no: 'No', inherit: 'inherit', blocked: 'blocked' };
  it('lists empty values as a dash and names the leaf colour states', () => {
    const rows = new Map(infoRows(entry({ id: 'n', tags: ['x', 'y'], auto_checkpoint_enabled: false }), texts));
    expect([rows.get('parentId'), rows.get('leafColor'), rows.get('tags'), rows.get('autocheckpoint')]).toEqual(['—', 'inherit', 'x, y', 'No']);
    expect(new Map(infoRows(entry({ id: 'n', leaf_color: '' }), texts)).get('leafColor')).toBe('blocked');
    expect(new Map(infoRows(entry({ id: 'n', leaf_color: 'red' }), texts)).get('leafColor')).toBe('red');
  });

  it.each([
    ['{"a":{"b":1}}', '{\n  "a": {\n    "b": 1\n  }\n}'],
    ['{broken', '{broken'],
    ['', '—'],
  ])('shows the view state %j', (text, want) => {
    expect(viewStateText(text, '—')).toBe(want);
  });
});
