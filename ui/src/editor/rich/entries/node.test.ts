import { describe, expect, it } from 'vitest';
import { lostWords } from '../../integrity';
import { DOMParser } from '@milkdown/kit/prose/model';
import { TextSelection } from '@milkdown/kit/prose/state';
import { loadRich } from '../testing';
import { insertEntry, replaceEntry } from './place';
import { DEFAULT_ENTRY_COLOR, type EntryFields } from '../../../chips/entry';

const load = loadRich;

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

function fields(name: string, more: Partial<EntryFields> = {}): EntryFields {
  return { name, alias: '', color: DEFAULT_ENTRY_COLOR, outline: '', notes: '', tagsText: '', extraFields: [], ...more };
}

describe('placing an entry from the form', () => {
  async function placedAt(content: string, cursorIn: string, offset: number, trigger = '') {
    const { view, write } = await load(content);
    let at = -1;
    view.state.doc.descendants((n, pos) => {
      if (at < 0 && n.isText && n.text!.includes(cursorIn)) at = pos + n.text!.indexOf(cursorIn) + offset;
    });
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    insertEntry(view, fields('New', { outline: 'o' }), at - trigger.length, at);
    return write();
  }

  it.each([
    ['at the very start of a block: before it', 'one\n\ntwo\n', 'two', 0, '', 'one\n\n***\n\n### New #ref[color=#89b4fa]\n\n\\*\\*Outline:\\*\\* o\n\n***\n\ntwo\n'],
    ['inside a block: after it', 'one\n\ntwo\n', 'one', 2, '', 'one\n\n***\n\n### New #ref[color=#89b4fa]\n\n\\*\\*Outline:\\*\\* o\n\n***\n\ntwo\n'],
    ['inside a list: after the whole list', '- a\n- b\n\nend\n', 'a', 1, '', '- a\n- b\n\n***\n\n### New #ref[color=#89b4fa]\n\n\\*\\*Outline:\\*\\* o\n\n***\n\nend\n'],
    ['a typed trigger is deleted first', 'x #ref\n', '#ref', 4, '#ref', 'x\n\n***\n\n### New #ref[color=#89b4fa]\n\n\\*\\*Outline:\\*\\* o\n\n***\n'],
  ])('%s', async (_name, content, cursorIn, offset, trigger, expected) => {
    expect(await placedAt(content, cursorIn, offset, trigger)).toBe(expected);
  });

  it('an edit replaces the entry in place, only while an entry is there', async () => {
    const { view, write } = await load('a\n\n***\n\n### Old #ref[alias=O.]\n\n***\n');
    const pos = view.state.doc.child(0).nodeSize;
    expect(replaceEntry(view, 0, fields('X'))).toBe(false);
    expect(replaceEntry(view, pos, fields('Renamed', { alias: 'R.', color: '' }))).toBe(true);
    expect(write()).toBe('a\n\n***\n\n### Renamed #ref[alias=R.]\n\n***\n');
  });
});

describe('a pasted entry card', () => {
  it('takes only texts and text pairs from the pasted attributes', async () => {
    const { view, write } = await load('x\n');
    const el = document.createElement('div');
    el.dataset.kvlRefEntry = JSON.stringify({ name: 'P', alias: 7, extraFields: [{ label: 'A', value: 'b' }, { label: 1 }, null] });
    const dom = document.createElement('div');
    dom.append(el);
    const slice = DOMParser.fromSchema(view.state.schema).parseSlice(dom);
    view.dispatch(view.state.tr.replaceSelection(slice));
    expect(write()).toContain('### P #ref[]\n\n\\*\\*A:\\*\\* b\n\n***');
  });
});
