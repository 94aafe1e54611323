import { describe, expect, it } from 'vitest';
import { chipsRewrittenOnSave, scanChips } from './grammar';
import { readMarkdown, writeMarkdown } from './markdown';
import { cleanMentionText, readMention, readPairs, resolveMention, writeMention } from './pairs';
import { plainTextCopy } from './plaintext';

const kinds = (text: string, escaped = false) =>
  scanChips(text, { escaped }).map((c) => `${c.kind}:${c.content}`);

describe('chip grammar', () => {
  it.each([
    ['#tag[Ops]', ['tag:Ops']],
    ['#tag[] and @ref[]', []],
    ['@rel[]', ['rel:']],
    ['#tag[a]b]', ['tag:a']],
    ['word#tag[x]', ['tag:x']],
    ['##tag[x]', ['tag:x']],
    ['#tag [x]', []],
    ['#Tag[x]', []],
    ['@deadline[2026-01-01] @status[done] @num[3] @sum[3]', []],
    ['#ref[alias=A]', []],
    ['+tnum[1:38] =plan[7:30] =plan[07:30]', ['plan:07:30']],
    ['+num[1.5] +num[x] =sum[-2] +tnum[01:38] =tsum[100:00]', ['num:1.5', 'sum:-2', 'tnum:01:38', 'tsum:100:00']],
    ['!when[2026-02-30] !when[2026-10-19] !when[soon]', ['when:2026-10-19']],
    ['!status[deferred] !deadline[next week] @secret[entry=a;field=b]', ['status:deferred', 'deadline:next week', 'secret:entry=a;field=b']],
    ['#tag[two\nlines]', []],
  ])('finds in %j: %j', (text, expected) => expect(kinds(text)).toEqual(expected));

  it('accepts a backslash before the bracket only when asked', () => {
    expect(kinds('#tag\\[x] @ref\\[A.B.]')).toEqual([]);
    expect(kinds('#tag\\[x] @ref\\[A.B.]', true)).toEqual(['tag:x', 'ref:A.B.']);
  });
});

describe('chips through the Markdown reader and writer', () => {
  const roundTrip = (source: string) => writeMarkdown(readMarkdown(source));
  const chipNodes = (source: string) => {
    const found: string[] = [];
    const walk = (node: { type: string; kind?: string; content?: string; children?: unknown[] }) => {
      if (node.type === 'chip') found.push(`${node.kind}:${node.content}`);
      node.children?.forEach((c) => walk(c as typeof node));
    };
    walk(readMarkdown(source));
    return found;
  };

  it.each([
    ['On call #tag[Ops] with @ref[A.B.]\n', ['tag:Ops', 'ref:A.B.']],
    ['*stress #tag[x]* and [link #tag[y]](https://example.org)\n', ['tag:x', 'tag:y']],
    ['## Heading !when[2026-10-19]\n', ['when:2026-10-19']],
    ['Code `#tag[x]` stays\n', []],
    ['```\n#tag[x]\n```\n', []],
    ['    #tag[indented code]\n', []],
  ])('lifts the chips of %j', (source, expected) => expect(chipNodes(source)).toEqual(expected));

  it('writes chips raw, with no backslash before the bracket', () => {
    expect(roundTrip('Stored #tag[Ops] and #tag[a]b]\n')).toMatch(/^Stored #tag\[Ops\] and #tag\[a\]b/);
    expect(roundTrip('* item +num[2] =sum[15]\n')).toBe('* item +num[2] =sum[15]\n');
    expect(roundTrip('Code `#tag[x]`\n')).toBe('Code `#tag[x]`\n');
  });

  it('reads the escaped form an older writer left and writes it raw', () => {
    expect(chipNodes('#tag\\[Ops]\n')).toEqual(['tag:Ops']);
    expect(roundTrip('#tag\\[Ops]\n')).toBe('#tag[Ops]\n');
  });

  it('writes numbers, durations and plans in their normal form and tells which chips change', () => {
    expect(roundTrip('* a +num[1.50] +tnum[001:30] =plan[1.0..02.50] =sum[-0]\n')).toBe('* a +num[1.5] +tnum[01:30] =plan[1..2.5] =sum[0]\n');
    expect(chipsRewrittenOnSave('+num[1.5] +num[1.50] #tag[ x ] +tnum[01:30]').map((c) => c.content)).toEqual(['1.50']);
  });

  it('keeps what is not a chip as text', () => {
    expect(chipNodes('#tag[] @ref[] +tnum[1:38] =plan[7:30]\n')).toEqual([]);
  });
});

describe('key-value contents and note mentions', () => {
  it('reads pairs: trimmed, pieces without a key skipped, the later key winning', () => {
    expect([...readPairs(' alias = SRV |junk|=x|color=#fff|alias=B')]).toEqual([
      ['alias', 'B'],
      ['color', '#fff'],
    ]);
  });

  it('writes a mention in key order with cleaned title and heading', () => {
    expect(writeMention({ id: 'ab', title: 'a|b [c]', heading: '' })).toBe('id=ab|title=a/b (c)');
    expect(writeMention({ id: 'ab', title: ' Plan ', heading: 'Step [1]' })).toBe('id=ab|title=Plan|heading=Step (1)');
    expect(cleanMentionText(' x]|[ ')).toBe('x)/(');
    expect(readMention('')).toEqual({ id: '', title: '' });
  });

  it('resolves mentions as missing, drifted or ok, with a missing heading', () => {
    const id = '0123456789abcdef0123456789abcdef';
    const notes = [{ history_id: id, title: 'Plan B', content: '# Plan\n\n##   Next   steps \nbody' }];
    expect(resolveMention(readMention(''), notes).state).toBe('missing');
    expect(resolveMention({ id, title: 'Plan' }, notes).state).toBe('drifted');
    expect(resolveMention({ id, title: 'Plan B', heading: 'Next steps' }, notes)).toMatchObject({
      state: 'ok',
      headingMissing: false,
    });
    expect(resolveMention({ id, title: 'Plan B', heading: 'Gone' }, notes).headingMissing).toBe(true);
  });
});

describe('plain-text copy', () => {
  it('brackets the contents of counting, naming and pointing chips and keeps the rest', () => {
    expect(
      plainTextCopy(
        '- Buy #tag[Food] +num[2] =sum[2] +tnum[01:00] =tsum[01:00] =plan[..50] !deadline[2026] @ref[A.B.] ' +
          '@secret[entry=x;field=y] @rel[id=1|title=Plan B] !when[09:00] !status[done] #ref[alias=A] #tag\\[Ops]',
      ),
    ).toBe(
      '- Buy [Food] [2] [2] [01:00] [01:00] [..50] [2026] [A.B.] [entry=x;field=y] [Plan B] !when[09:00] ' +
        '!status[done] #ref[alias=A] [Ops]',
    );
    expect(plainTextCopy('@rel[] `+num[3]`')).toBe('[] `[3]`');
  });
});
