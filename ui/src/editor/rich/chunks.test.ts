import { describe, expect, it } from 'vitest';
import { editorViewCtx, parserCtx, serializerCtx } from '@milkdown/kit/core';
import { undo } from '@milkdown/kit/prose/history';
import { Fragment, type Node } from '@milkdown/kit/prose/model';
import { kChunkBytes, markdownChunks, writeInPieces } from './chunks';
import { createRichEditor } from './setup';

async function load(content: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({ root, content, noteId: () => 'n', editable: () => true, plugins: [] });
  const view = editor.action((ctx) => ctx.get(editorViewCtx));
  const parse = (text: string): Node => editor.action((ctx) => ctx.get(parserCtx)(text));
  const write = (doc: Node): string => editor.action((ctx) => ctx.get(serializerCtx)(doc));
  return { view, parse, write };
}

const kMixed = [
  '# Title',
  'Intro with **bold**, `code`, ~~strike~~, $x^2$, #tag[a] and a [link](https://example.com "t").',
  '- one\n- two\n\n- three (the same loose list)\n  continued\n\n  - nested\n\n    more of nested',
  '1. first\n2. second\n\n3. third',
  'After the lists.\nSetext\n======',
  '> quote\n\n> another quote\ncontinued lazily',
  '```js\nconst a = 1;\n\nSeen as code, not as text\n\n# not a heading\n```',
  '~~~~\nInside a tilde fence\n\n```\nstill inside\n~~~~',
  '<!-- a comment\n\nSpanning blank lines\n\n-->',
  '<div>\nhtml block\n</div>',
  '| a | b |\n| - | - |\n| 1 | 2 |',
  'Text\n\n    indented code\n\n    more code',
  '- [ ] open task\n- [x] done task',
  '![1.00,center](kvl-blob:0123456789abcdef0123456789abcdef "caption")',
  '---',
  'Last paragraph.',
].join('\n\n') + '\n';

describe('loading a long note in pieces', () => {
  it('cuts only where a new independent block starts, and the pieces make up the text', () => {
    const pieces = markdownChunks(kMixed, 1);
    expect(pieces.join('')).toBe(kMixed);
    expect(pieces.map((p) => p.split('\n')[0])).toEqual([
      '# Title',
      'Intro with **bold**, `code`, ~~strike~~, $x^2$, #tag[a] and a [link](https://example.com "t").',
      'After the lists.',
      'Text',
      'Last paragraph.',
    ]);
  });

  it.each([
    ['a link definition anywhere', 'a\n\nb [x]\n\n[x]: https://example.com\n'],
    ['a footnote definition anywhere', 'a\n\nb [^1]\n\n[^1]: note\n'],
    ['a short text', 'a\n\nb\n'],
  ])('%s keeps the text whole', (_name, text) => {
    expect(markdownChunks(text, text === 'a\n\nb\n' ? kChunkBytes : 1)).toEqual([text]);
  });

  it('the pieces parse to the document of the whole text', async () => {
    const { parse } = await load('');
    const whole = parse(kMixed);
    const pieces = markdownChunks(kMixed, 1).map((p) => parse(p).content);
    const joined = whole.type.create(null, pieces.reduce((all, f) => all.append(f), Fragment.empty));
    expect(joined.eq(whole)).toBe(true);
  });

  it('a long note opens whole, its pieces are not undone, and its words are counted in pieces', async () => {
    const long = Array.from({ length: Math.ceil((2 * kChunkBytes) / kMixed.length) }, () => kMixed).join('\n');
    expect(markdownChunks(long).length).toBeGreaterThan(1);
    const { view, parse, write } = await load(long);
    expect(view.state.doc.eq(parse(long))).toBe(true);
    expect(undo(view.state, view.dispatch)).toBe(false);
    const pieces = await writeInPieces(view.state.doc, view.state.schema, write);
    expect(pieces.exact).toBe(false);
    expect(pieces.text.replace(/\s+/g, ' ')).toBe(write(view.state.doc).replace(/\s+/g, ' '));
  }, 30000);
});
