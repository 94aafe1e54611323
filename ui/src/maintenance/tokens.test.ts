import { describe, expect, it } from 'vitest';
import { codeRanges, describeProblem, repairEscapedTokens, repairOldChips, scanNotes } from './tokens';

describe('code regions', () => {
  it('finds fences by character and length, and inline runs on one line', () => {
    const text = 'a `x` b ``y`z`` c `open\n~~~~\n```\nin\n~~~~ close\nafter';
    const code = codeRanges(text).map(([s, e]) => text.slice(s, e));
    expect(code).toEqual(['`x`', '``y`z``', '~~~~\n```\nin\n~~~~ close']);
    expect(codeRanges('```\nnever closed').map(([s, e]) => e - s)).toEqual([16]);
  });
});

describe('token repairs', () => {
  it('repairs escaped tokens outside code and unescapes their punctuation', () => {
    const text = '#tag\\[x] and @ref\\[A\\.B\\.] and `#tag\\[code]`\n```\n+num\\[1]\n```\n!status\\[a\\\\b]';
    expect(repairEscapedTokens(text)).toEqual({
      text: '#tag[x] and @ref[A.B.] and `#tag\\[code]`\n```\n+num\\[1]\n```\n!status[a\\b]',
      count: 3,
    });
  });

  it('renames old chips outside code, escaped or not', () => {
    const text = '@deadline[2026] @status\\[done] @num[1] @sum[2] @numbers @deadline\n~~~\n@sum[3]\n~~~\n`@num[4]`';
    expect(repairOldChips(text)).toEqual({
      text: '!deadline[2026] !status\\[done] +num[1] =sum[2] @numbers @deadline\n~~~\n@sum[3]\n~~~\n`@num[4]`',
      count: 4,
    });
  });

  it('counts notes and matches', () => {
    const notes = [
      { id: 'a', content: '#tag\\[x] #tag\\[y]' },
      { id: 'b', content: 'clean #tag[x]' },
      { id: 'c', content: '`#tag\\[x]` @ref\\[z]' },
    ];
    expect(scanNotes(notes, repairEscapedTokens)).toEqual({ noteIds: ['a', 'c'], tokenCount: 3 });
  });

  it('shows unknown vault problems raw', () => {
    expect(describeProblem({ problem: 'body-missing', detail: '' })).toEqual({ code: 'body-missing' });
    expect(describeProblem({ problem: 'odd', detail: 'x' })).toEqual({ raw: 'odd — x' });
  });
});
