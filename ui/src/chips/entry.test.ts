import { describe, expect, it } from 'vitest';
import type { Root } from 'mdast';
import { aliasFromName, entryBlocks, isReservedFieldName, readEntriesOfMarkdown, readTemplateFields, type EntryFields } from './entry';
import { writeMarkdown } from './markdown';
import { aliasUsers, breadcrumbOf, buildRefIndex, notesById, resolveRef } from './refindex';

const fields = (over: Partial<EntryFields> = {}): EntryFields => ({
  name: 'Battle Station',
  alias: 'B.S.',
  color: '#89b4fa',
  outline: 'My main dev machine',
  notes: '',
  tagsText: '',
  extraFields: [],
  ...over,
});

const write = (f: EntryFields) => writeMarkdown({ type: 'root', children: entryBlocks(f) } as Root);
const strip = ({ firstBlock: _a, lastBlock: _b, start: _c, end: _d, ...rest }: ReturnType<typeof readEntriesOfMarkdown>[0]) => rest;

describe('structured entries', () => {
  it('writes the exact entry form, with escaped labels and raw chips', () => {
    expect(
      write(
        fields({
          notes: 'first\nsecond',
          tagsText: '#tag[Ops] #tag[Home lab]',
          extraFields: [
            { label: 'CPU', value: 'Ryzen *9*' },
            { label: '', value: '' },
          ],
        }),
      ),
    ).toBe(
      '***\n\n' +
        '### Battle Station #ref[alias=B.S.|color=#89b4fa]\n\n' +
        '\\*\\*Outline:\\*\\* My main dev machine\n\n' +
        '\\*\\*Notes:\\*\\* first\nsecond\n\n' +
        '\\*\\*Tags:\\*\\* #tag[Ops] #tag[Home lab]\n\n' +
        '\\*\\*CPU:\\*\\* Ryzen \\*9\\*\n\n' +
        '***\n',
    );
  });

  it.each([
    ['plain fields', fields()],
    ['notes with a blank line', fields({ notes: 'one\n\ntwo', tagsText: '#tag[x]' })],
    ['no alias nor colour', fields({ alias: '', color: '', outline: '' })],
    ['extra fields in order', fields({ extraFields: [{ label: 'IP', value: '10.0.0.2' }, { label: 'Room', value: '' }] })],
  ])('reads back what it writes: %s', (_name, f) => {
    const read = readEntriesOfMarkdown(write(f));
    expect(read.map(strip)).toEqual([f]);
  });

  it('reads an entry only between two thematic breaks', () => {
    const [entry] = readEntriesOfMarkdown('***\n\n### Server #ref[alias=SRV]\n\n***\n');
    expect(entry).toMatchObject({ name: 'Server', alias: 'SRV', color: '' });
    expect(readEntriesOfMarkdown('### Server #ref[alias=SRV]\n')).toEqual([]);
    expect(readEntriesOfMarkdown('***\n\n### Server #ref[alias=SRV]\n')).toEqual([]);
  });

  it('lets the second break open an entry when the first pair holds none', () => {
    const source =
      '***\n\nintro\n\n***\n\n### A #ref[alias=A.]\n\n***\n\n### Lost #ref[alias=L.]\n\n***\n\n' +
      '### B #ref\\[alias=B.]\n\n***\n';
    // The closing break belongs to its entry, so the heading right after it opens nothing.
    expect(readEntriesOfMarkdown(source).map((e) => e.name)).toEqual(['A', 'B']);
  });

  it('keeps only field lines, and a bold label is no field line', () => {
    const source =
      '***\n\nbefore\n\n### N #ref[alias=N.]\n\n**Outline:** bold label\n\n- a list\n\n\\*\\*Notes:\\*\\* kept\n\n' +
      'more notes\n\n\\*\\*Size:\\*\\* 3\n\nlost\n\n***\n';
    const [entry] = readEntriesOfMarkdown(source);
    expect(entry).toMatchObject({ outline: '', notes: 'kept\n\nmore notes', extraFields: [{ label: 'Size', value: '3' }] });
  });

  it('follows the name with an alias and refuses reserved field names', () => {
    expect(['', 'server', 'battle station', 'a big red box'].map(aliasFromName)).toEqual(['', 'S.', 'B.S.', 'A.B.']);
    expect(isReservedFieldName(' tags ')).toBe(true);
    expect(isReservedFieldName('Tagline')).toBe(false);
    expect(readTemplateFields(' CPU, ,RAM ')).toEqual({ ok: true, fields: ['CPU', 'RAM'] });
    expect(readTemplateFields('CPU, Alias')).toEqual({ ok: false, reserved: 'Alias' });
  });
});

describe('ref index', () => {
  const entry = (name: string, alias: string) => write(fields({ name, alias, outline: '' }));
  const notes = [
    { id: 'r', parent_id: null, title: 'Root', content: '' },
    { id: 'a', parent_id: 'r', title: 'Hosts', content: entry('Alpha Box', 'A.B.') + '\n' + entry('Solo', 'S.') },
    { id: 'b', parent_id: 'gone', title: 'People', content: entry('Anna Berg', 'A.B.') },
    { id: 'c', parent_id: 'r', title: 'Plain', content: 'no entries' },
  ];

  it('collects entries with breadcrumbs and resolves only unique aliases', () => {
    const index = buildRefIndex(notes);
    expect(index.map((e) => [e.name, e.breadcrumb])).toEqual([
      ['Alpha Box', ['Root', 'Hosts']],
      ['Solo', ['Root', 'Hosts']],
      ['Anna Berg', ['(untitled)', 'People']],
    ]);
    expect(resolveRef(index, 'A.B.')).toBeNull();
    expect(resolveRef(index, 'S.')?.name).toBe('Solo');
    expect(resolveRef(index, ' ')).toBeNull();
  });

  it('warns about other users of an alias but not about the edited entry itself', () => {
    expect(aliasUsers('A.B.', notes, 'a', 'A.B.').map((u) => u.name)).toEqual(['Anna Berg']);
    expect(aliasUsers('A.B.', notes, 'a').map((u) => u.name)).toEqual(['Alpha Box', 'Anna Berg']);
    expect(aliasUsers('', notes, null)).toEqual([]);
  });

  it('stops a breadcrumb at a cycle', () => {
    const cyclic = notesById([
      { id: 'x', parent_id: 'y', title: 'X' },
      { id: 'y', parent_id: 'x', title: 'Y' },
    ]);
    expect(breadcrumbOf('x', cyclic)).toEqual(['Y', 'X']);
  });
});
