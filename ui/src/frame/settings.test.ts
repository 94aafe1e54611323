import { describe, expect, it } from 'vitest';
import { defaultSettings, kDefaultStatusStyles, parseSettings, withRecentVault, type RecentVault } from './settings';

const desktop = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36';

describe('reading the settings', () => {
  it.each([
    ['absent', null],
    ['an empty list', '[]'],
    ['invalid JSON', '{"uiScale": 1'],
    ['a number', '42'],
    ['null', 'null'],
  ])('%s gives the defaults', (_, text) => {
    expect(parseSettings(text, desktop)).toEqual(defaultSettings(desktop));
  });

  it('takes the layout and menu style from the user agent', () => {
    expect(defaultSettings(desktop)).toMatchObject({ desktopLayoutMode: 'docked', menuStyle: 'submenus' });
    expect(defaultSettings(android)).toMatchObject({ desktopLayoutMode: 'focused', menuStyle: 'ribbon' });
  });

  it('overlays stored fields on the defaults', () => {
    const s = parseSettings(JSON.stringify({ uiScale: 125, language: 'ru', extra: 1 }), desktop);
    expect(s.uiScale).toBe(125);
    expect(s.language).toBe('ru');
    expect(s.toolbarScale).toBe(100);
  });

  it('folds the old status list into the styles, "forfeited" meaning cancelled', () => {
    const stored = {
      checklistStatuses: [
        { key: 'forfeited', glyph: ' ✗ ', color: '#123456' },
        { key: 'failed', glyph: '!', color: '#654321' },
        { key: 'done', glyph: 'D', color: '#000000' },
        { key: 'failed', glyph: '   ', color: '#ffffff' },
      ],
      spellcheckLanguage: 'en_US',
    };
    const s = parseSettings(JSON.stringify(stored), desktop);
    expect(s.checklistStatusStyles.cancelled).toEqual({ glyph: '✗', color: '#123456' });
    expect(s.checklistStatusStyles.failed).toEqual({ glyph: '!', color: '#654321' });
    expect(s.checklistStatusStyles.done).toEqual(kDefaultStatusStyles.done);
    expect(s).not.toHaveProperty('checklistStatuses');
    expect(s).not.toHaveProperty('spellcheckLanguage');
  });

  it('replaces invalid status styles one by one', () => {
    const stored = {
      checklistStatusStyles: {
        done: { glyph: ' ✔ ', color: 'green' },
        failed: { glyph: '', color: 'red' },
        deferred: { glyph: '>', color: 7 },
        'in-progress': 'x',
      },
    };
    const s = parseSettings(JSON.stringify(stored), desktop).checklistStatusStyles;
    expect(s.done).toEqual({ glyph: '✔', color: 'green' });
    expect(s.failed).toEqual(kDefaultStatusStyles.failed);
    expect(s.deferred).toEqual(kDefaultStatusStyles.deferred);
    expect(s['in-progress']).toEqual(kDefaultStatusStyles['in-progress']);
    expect(s.cancelled).toEqual(kDefaultStatusStyles.cancelled);
  });

  it('keeps valid recent entries in stored order, at most eight', () => {
    const valid = (i: number) => ({ path: `/v/${i}.vault`, label: `${i}`, lastOpenedAt: i });
    const stored = [valid(1), { path: '', label: 'x', lastOpenedAt: 1 }, { path: '/a', label: 2, lastOpenedAt: 1 },
      { path: '/b', label: 'b' }, null, ...[2, 3, 4, 5, 6, 7, 8, 9, 10].map(valid)];
    const s = parseSettings(JSON.stringify({ recentVaults: stored }), desktop);
    expect(s.recentVaults.map((e) => e.label)).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
    expect(parseSettings(JSON.stringify({ recentVaults: 'no' }), desktop).recentVaults).toEqual([]);
  });
});

describe('the recent list', () => {
  it('stays unique by path, newest first, at most eight', () => {
    let list: RecentVault[] = [];
    for (let i = 0; i < 10; i++) list = withRecentVault(list, `/v/${i}`, `${i}`, i);
    expect(list.map((e) => e.path)).toEqual(['/v/9', '/v/8', '/v/7', '/v/6', '/v/5', '/v/4', '/v/3', '/v/2']);
    list = withRecentVault(list, '/v/5', 'five', 100);
    expect(list.map((e) => e.path)).toEqual(['/v/5', '/v/9', '/v/8', '/v/7', '/v/6', '/v/4', '/v/3', '/v/2']);
    expect(list[0]).toEqual({ path: '/v/5', label: 'five', lastOpenedAt: 100 });
  });
});
