import { describe, expect, it } from 'vitest';
import { exampleNotes, groupByCategory, localizedTopics, parseHelp, renderBlocks, searchTopics, shortHelp } from './topics';

const EN = `# Trigger syntax

## #tag (inline tag)
<!-- id: tag-chip -->

### What is a tag chip?
A **named** label with \`#tag[…]\`.

### How to use it:
1. Type *#tag*
2. Pick one

   - nested

### Example
\`\`\`
Fix the build #tag[Ops]
\`\`\`

### In short
Tags   name
things.

## :? (insert menu)
<!-- id: insert-menu -->

### What is it
Opens the menu.

### Notes
Dropped from the topic.

> quoted, also dropped

### In Short:

# Toolbar

## Search (find your notes)
<!-- id: search -->

### Example
Not a code block.
`;

const RU = `# Синтаксис

## #tag (метка в строке)
<!-- id: tag-chip -->

### What is it
Русский текст.

### Example
\`\`\`
Русский пример
\`\`\`
`;

describe('help documents', () => {
  const topics = parseHelp(EN);

  it('reads categories, topics with ids and the four sections', () => {
    expect(topics.map((t) => [t.category, t.id, t.heading, Object.keys(t.sections)])).toEqual([
      ['Trigger syntax', 'tag-chip', '#tag (inline tag)', ['intro', 'howTo', 'example', 'inShort']],
      ['Trigger syntax', 'insert-menu', ':? (insert menu)', ['intro']],
      ['Toolbar', 'search', 'Search (find your notes)', ['example']],
    ]);
  });

  it('drops the blocks under an unknown level-3 heading', () => {
    expect(topics[1].sections.intro).toHaveLength(1);
  });

  it('flattens "In short" into the short help text', () => {
    expect(shortHelp(topics, 'tag-chip')).toBe('Tags name things.');
    expect(shortHelp(topics, 'insert-menu')).toBeNull();
    expect(shortHelp(topics, 'nope')).toBeNull();
    expect(shortHelp(parseHelp('## T\n<!-- id: t -->\n### In short\n- one\n- **two**\n\nthree'), 't')).toBe('one two three');
  });

  it('renders sections as a tree of the allowed elements only', () => {
    expect(renderBlocks(topics[0].sections.intro!)).toEqual([
      {
        type: 'paragraph',
        children: [
          { type: 'text', value: 'A ' },
          { type: 'strong', children: [{ type: 'text', value: 'named' }] },
          { type: 'text', value: ' label with ' },
          { type: 'code', value: '#tag[…]' },
          { type: 'text', value: '.' },
        ],
      },
    ]);
    const [list] = renderBlocks(topics[0].sections.howTo!);
    expect(list).toMatchObject({ type: 'list', ordered: true });
    expect((list as { items: unknown[] }).items[0]).toEqual([{ type: 'text', value: 'Type ' }, { type: 'emphasis', children: [{ type: 'text', value: '#tag' }] }]);
    // Quotes are left out; inline HTML keeps only its text.
    const example = parseHelp('## T\n### Example\n> quote\n\nsee <b>x</b>\n').flatMap((t) => t.sections.example ?? []);
    expect(renderBlocks(example)).toEqual([{ type: 'paragraph', children: [{ type: 'text', value: 'see ' }, { type: 'text', value: 'x' }] }]);
  });

  it('searches headings and groups by category', () => {
    expect(searchTopics(topics, '  TAG ').map((t) => t.id)).toEqual(['tag-chip']);
    expect(searchTopics(topics, 'zzz')).toEqual([]);
    expect(groupByCategory(topics).map((g) => [g.category, g.topics.length])).toEqual([
      ['Trigger syntax', 2],
      ['Toolbar', 1],
    ]);
  });

  it('makes example notes only from single code blocks', () => {
    expect(exampleNotes(topics)).toEqual([{ title: '#tag (inline tag)', content: 'Fix the build #tag[Ops]' }]);
  });

  it('replaces topics by language but keeps the English example', () => {
    const ru = localizedTopics(topics, parseHelp(RU));
    expect(ru.map((t) => t.heading)).toEqual(['#tag (метка в строке)', ':? (insert menu)', 'Search (find your notes)']);
    expect(exampleNotes(ru)).toEqual([{ title: '#tag (метка в строке)', content: 'Fix the build #tag[Ops]' }]);
    expect(localizedTopics(topics, null)).toEqual(topics);
  });
});
