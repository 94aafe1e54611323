import { describe, expect, it } from 'vitest';
import { editorViewCtx, serializerCtx } from '@milkdown/kit/core';
import { lostWords } from '../../integrity';
import { createRichEditor } from '../setup';

async function load(content: string) {
  const root = document.createElement('div');
  document.body.append(root);
  const editor = await createRichEditor({ root, content, noteId: () => 'n', editable: () => true, plugins: [] });
  const view = editor.action((ctx) => ctx.get(editorViewCtx));
  const written = editor.action((ctx) => ctx.get(serializerCtx)(view.state.doc));
  return { editor, view, written };
}

const kEntry = [
  'Intro',
  '',
  '***',
  '',
  '### Battle Station #ref[alias=B.S.|color=#f38ba8]',
  '',
  '\\*\\*Outline:\\*\\* My main dev machine',
  '',
  '\\*\\*Notes:\\*\\* first',
  '',
  'second paragraph',
  '',
  '\\*\\*Tags:\\*\\* #tag[Ops] #tag[Home]',
  '',
  '\\*\\*Owner:\\*\\* Bob @ref[X]',
  '',
  '***',
  '',
  'After',
  '',
].join('\n');

describe('structured entries in the rich editor', () => {
  it('reads an entry into one block and writes it back byte for byte', async () => {
    const { view, written } = await load(kEntry);
    const blocks: string[] = [];
    view.state.doc.forEach((n) => blocks.push(n.type.name));
    expect(blocks).toEqual(['paragraph', 'ref_entry', 'paragraph']);
    const entry = view.state.doc.child(1).attrs;
    expect(entry).toMatchObject({
      name: 'Battle Station',
      alias: 'B.S.',
      color: '#f38ba8',
      outline: 'My main dev machine',
      notes: 'first\n\nsecond paragraph',
      tagsText: '#tag[Ops] #tag[Home]',
      extraFields: [{ label: 'Owner', value: 'Bob @ref[X]' }],
    });
    expect(written).toBe(kEntry);
    expect(lostWords(kEntry, written)).toEqual([]);
  });

  it.each([
    ['a heading without breaks stays a heading', '### Server #ref[alias=SRV]\n'],
    ['an unclosed break', '***\n\n### Server #ref[alias=SRV]\n'],
  ])('%s', async (_name, content) => {
    const { view } = await load(content);
    let entries = 0;
    view.state.doc.forEach((n) => (entries += n.type.name === 'ref_entry' ? 1 : 0));
    expect(entries).toBe(0);
  });

  it('a block inside an entry that is no field line is a lost word for the load check', async () => {
    const content = '***\n\n### S #ref[alias=S.]\n\n- listed\n\n***\n';
    const { written } = await load(content);
    expect(lostWords(content, written)).toEqual(['listed']);
  });
});
