import { beforeEach, describe, expect, it } from 'vitest';
import { customCss, loadAppearance, overrides, resetOverride, setCustomCss, setOverride } from './apply';

const element = () => document.getElementById('custom-css') as HTMLStyleElement;

describe('the applied appearance', () => {
  beforeEach(() => {
    localStorage.clear();
    document.head.innerHTML = '<style id="page"></style>';
  });

  it('reads both keys at start, dropping values that are not text, and writes one style element last in the head', () => {
    localStorage.setItem('korvalune-css-overrides', JSON.stringify({ '--color-accent': '#ff0000', '--border-width': 2 }));
    localStorage.setItem('korvalune-custom-css', '.x { color: blue; }');
    loadAppearance();
    expect(overrides.value).toEqual({ '--color-accent': '#ff0000' });
    expect(document.head.lastElementChild).toBe(element());
    expect(element().textContent).toBe(':root {\n  --color-accent: #ff0000;\n}\n\n.x { color: blue; }');
  });

  it('writes markup in custom CSS as text, never as elements', () => {
    loadAppearance();
    setCustomCss('</style><script>alert(1)</script>');
    expect(element().children).toHaveLength(0);
    expect(element().textContent).toBe('</style><script>alert(1)</script>');
    expect(localStorage.getItem('korvalune-custom-css')).toBe(customCss.value);
  });

  it('keeps an override another part of the page stored meanwhile', () => {
    loadAppearance();
    localStorage.setItem('korvalune-css-overrides', JSON.stringify({ '--font-size-editor': '1.2rem' }));
    setOverride('--color-accent', '#00ff00');
    expect(JSON.parse(localStorage.getItem('korvalune-css-overrides')!)).toEqual({
      '--font-size-editor': '1.2rem',
      '--color-accent': '#00ff00',
    });
    resetOverride('--font-size-editor');
    expect(overrides.value).toEqual({ '--color-accent': '#00ff00' });
  });
});
