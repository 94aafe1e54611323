// Icons and symbols in the real program: every glyph the page's sources hold has a font on this machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';
import { boxedGlyphs, kNoFontHas, pageGlyphs } from '../lib/glyphs.mjs';

test('every glyph the page draws has a font: none is drawn as the missing-glyph box', async () => {
  const glyphs = pageGlyphs();
  // The toolbar's icons are among them, so the list is read from where the page defines them.
  for (const icon of ['🔍', '🕘', '⚙️', '🏷️']) assert.ok(glyphs.has(icon), icon);
  await withApp('glyphs', freshDataDir(), async (browser) => {
    // The check tells a box from a glyph: a code point no font has is boxed, a letter is not.
    assert.deepEqual(await boxedGlyphs(browser, [kNoFontHas, 'A']), [kNoFontHas]);
    const boxed = await boxedGlyphs(browser, [...glyphs.keys()]);
    const named = boxed.map((g) => `${g} (${[...g].map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase()}`).join(' ')}, ${glyphs.get(g)})`);
    assert.deepEqual(named, []);
  });
});
