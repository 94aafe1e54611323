import { describe, expect, it } from 'vitest';
import english from './en.md?raw';
import russian from './ru.md?raw';
import { chipsRewrittenOnSave, scanChips } from '../chips/grammar';
import { readMention } from '../chips/pairs';
import { TRIGGERS } from '../chips/triggers';
import { bindMentions } from './examples';
import { exampleNotes, localizedTopics, parseHelp, shortHelp, type HelpTopic } from './topics';

const en = parseHelp(english);
const ru = localizedTopics(en, parseHelp(russian));

const kWithExamples = [
  'ref-entry', 'ref-chip', 'rel-chip', 'tag-chip', 'deadline', 'when', 'status',
  'num-chip', 'sum-chip', 'tnum-chip', 'tsum-chip', 'plan-chip', 'snippet', 'secret',
];

describe('the help documents', () => {
  it('hold 41 topics in three categories, each with its introduction, use and short text', () => {
    expect(en).toHaveLength(41);
    expect([...new Set(en.map((t) => t.category))]).toEqual(['Trigger syntax', 'Toolbar', 'Concepts']);
    expect(en.slice(0, 3).map((t) => t.id)).toEqual(['ref-entry', 'ref-chip', 'rel-chip']);
    for (const topic of en) {
      expect(topic.id, topic.heading).not.toBe('');
      for (const section of ['intro', 'howTo', 'inShort'] as const) expect(topic.sections[section]?.length, `${topic.id} ${section}`).toBeGreaterThan(0);
    }
  });

  it('give exactly the chip topics one code block of example text', () => {
    const ids = en.filter((t) => t.sections.example).map((t) => t.id);
    expect(ids).toEqual(kWithExamples);
    expect(exampleNotes(en)).toHaveLength(14);
    expect(exampleNotes(en)[0].content).toContain('#ref[alias=');
  });

  it('carry the tooltip texts of the toolbar', () => {
    expect(shortHelp(en, 'search')).toBe('Search combines a keyword term with quick filters for recently-updated notes and open to-dos.');
    expect(shortHelp(en, 'history')).toBe(
      'Autosave protects now; manual and optional automatic checkpoints preserve states you may want to copy from later.',
    );
    expect(shortHelp(en, 'tags-manager')).toBe('Manage the tag vocabulary used everywhere tags appear in the app.');
    expect(shortHelp(en, 'settings')).toBe(
      'App-wide preferences — language, spellcheck, appearance, encryption strength, deleted notes, and database maintenance.',
    );
  });

  it('in Russian replace every topic but keep the English examples', () => {
    expect(ru.map((t) => t.id)).toEqual(en.map((t) => t.id));
    expect(parseHelp(russian)).toHaveLength(41);
    for (const [i, topic] of ru.entries()) {
      expect(topic.heading, topic.id).not.toBe(en[i].heading);
      expect(topic.sections.example).toBe(en[i].sections.example);
    }
    expect(exampleNotes(ru).map((n) => n.content)).toEqual(exampleNotes(en).map((n) => n.content));
    expect(exampleNotes(ru)[0].title).toBe('#ref (создать запись)');
  });

  // The code spans of a topic's "How to use it", as written in the document.
  const howTo = (topic: HelpTopic) => JSON.stringify(topic.sections.howTo);
  const typed = new Set(TRIGGERS.map((t) => t.text));

  it.each([
    ['ref-entry', '#ref '], ['ref-chip', '@ref '], ['rel-chip', '@rel '], ['tag-chip', '#tag '], ['deadline', '!deadline '],
    ['when', '!when '], ['status', '!status '], ['num-chip', '+num '], ['sum-chip', '=sum '], ['tnum-chip', '+tnum '],
    ['tsum-chip', '=tsum '], ['plan-chip', '=plan '], ['snippet', ':::snippet '], ['secret', '@secret '], ['insert-menu', ':?'],
  ])('tell how %s is typed: the trigger %j', (id, trigger) => {
    expect(typed.has(trigger)).toBe(true);
    for (const topics of [en, ru]) {
      const topic = topics.find((t) => t.id === id)!;
      expect(howTo(topic), topic.heading).toContain(JSON.stringify(trigger));
      // No "Type `+num[`": a chip opened with its bracket is not how any of them is typed.
      expect(howTo(topic), topic.heading).not.toMatch(/`[#@!+=][a-z]+\[`/);
    }
  });

  it('say what templates are in the tooltip of Edit Templates', () => {
    expect(shortHelp(en, 'templates-manager')).toBe('Manage the field presets that new entries can start from.');
  });

  it('hold examples whose chips the editor writes back unchanged, mentions bound to the Examples note', () => {
    for (const note of exampleNotes(en)) expect(chipsRewrittenOnSave(note.content), note.title).toEqual([]);
    const entry = exampleNotes(en)[0].content;
    expect(entry).toContain('\\*\\*Outline:\\*\\*');
    const rel = exampleNotes(en).find((n) => n.title === '@rel (mention a note)')!.content;
    const bound = bindMentions(rel, 'ab'.repeat(16), 'Примеры');
    expect(scanChips(bound).map((c) => readMention(c.content))).toEqual([{ id: 'ab'.repeat(16), title: 'Примеры' }]);
    // A mention that names its note already is left as it is.
    expect(bindMentions('see @rel[id=cd|title=X]', 'ab', 'Examples')).toBe('see @rel[id=cd|title=X]');
  });
});
