// The glyphs the page draws, read from its sources (components, scripts, style sheets, message catalogues and help
// texts), and a check in the page whether a font on this machine has each of them.
import { readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiSources = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui', 'src');
const kPageFile = /\.(vue|ts|css|json|md)$/;
const kNotPage = /\.test\.ts$|\/fixture\.ts$/;

function* pageFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* pageFiles(path);
    else if (kPageFile.test(entry.name) && !kNotPage.test(path)) yield path;
  }
}

// Every character outside ASCII that a page source holds, as whole graphemes (an emoji with its variation selector
// is one), each with one file it came from.
export function pageGlyphs() {
  const segmenter = new Intl.Segmenter('en', { granularity: 'grapheme' });
  const found = new Map();
  for (const file of pageFiles(uiSources)) {
    const text = readFileSync(file, 'utf8');
    for (const { segment } of segmenter.segment(text)) {
      if (/^[\x00-\x7f]*$/u.test(segment) || /^\s+$/u.test(segment) || found.has(segment)) continue;
      found.set(segment, file.slice(uiSources.length + 1));
    }
  }
  return found;
}

// A code point that no font has: what the page draws for it is the missing-glyph box.
export const kNoFontHas = '\u{10FFFD}';

// Draws each glyph in the page's own font onto a canvas; answers those drawn exactly as the missing-glyph box.
export async function boxedGlyphs(browser, glyphs) {
  return browser.execute(
    (glyphs, missing) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      const family = getComputedStyle(document.body).fontFamily;
      const draw = (text) => {
        g.clearRect(0, 0, 48, 48);
        g.font = `28px ${family}`;
        g.textBaseline = 'top';
        g.fillStyle = '#000';
        g.fillText(text, 4, 4);
        return g.getImageData(0, 0, 48, 48).data.join();
      };
      const box = draw(missing);
      return glyphs.filter((glyph) => draw(glyph) === box);
    },
    glyphs,
    kNoFontHas,
  );
}
