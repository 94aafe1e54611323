// The settings store: one JSON object under the local-storage key "korvalune-settings".
//
// Reading overlays the stored fields on the defaults. Two older fields are migrated: `checklistStatuses` (a list of
// {key, glyph, color}, where "forfeited" meant cancelled) is folded into `checklistStatusStyles`, and
// `spellcheckLanguage` is dropped. Anything unreadable gives the defaults; invalid recent entries and status styles
// are dropped or replaced one by one. After the first reading every change is written back whole and applied.
import { reactive, watch } from 'vue';

export const kSettingsKey = 'korvalune-settings';
export const kMaxRecentVaults = 8;

export const kStatusKeys = ['in-progress', 'done', 'cancelled', 'failed', 'deferred'] as const;
export type StatusKey = (typeof kStatusKeys)[number];

export interface StatusStyle {
  glyph: string;
  color: string;
}

export interface RecentVault {
  path: string;
  label: string;
  lastOpenedAt: number;
}

export type Language = 'en' | 'ru' | 'eo';

export interface Settings {
  uiScale: number;
  toolbarScale: number;
  language: Language;
  expandNewByDefault: boolean;
  autoCheckpointNewNotesByDefault: boolean;
  treeActionMode: 'leaf' | 'branch';
  desktopLayoutMode: 'docked' | 'focused';
  menuStyle: 'ribbon' | 'submenus';
  ribbonSide: 'right' | 'left';
  checklistStatusStyles: Record<StatusKey, StatusStyle>;
  spellcheckEnabled: boolean;
  workdayStart: string;
  workdayEnd: string;
  kdfTier: 'standard' | 'maximum';
  recentVaults: RecentVault[];
}

export const kDefaultStatusStyles: Readonly<Record<StatusKey, Readonly<StatusStyle>>> = {
  'in-progress': { glyph: '◐', color: '#89b4fa' },
  done: { glyph: '✓', color: '#a6e3a1' },
  cancelled: { glyph: '◌', color: '#6c7086' },
  failed: { glyph: '✕', color: '#f38ba8' },
  deferred: { glyph: '→', color: '#fab387' },
};

// The keys of the old status list that have a place in the current styles.
const kLegacyStatusKeys: Record<string, StatusKey> = { forfeited: 'cancelled', failed: 'failed' };

export function isAndroid(userAgent: string): boolean {
  return /Android/i.test(userAgent);
}

export function defaultSettings(userAgent: string): Settings {
  const android = isAndroid(userAgent);
  return {
    uiScale: 100,
    toolbarScale: 100,
    language: 'en',
    expandNewByDefault: false,
    autoCheckpointNewNotesByDefault: true,
    treeActionMode: 'leaf',
    desktopLayoutMode: android ? 'focused' : 'docked',
    menuStyle: android ? 'ribbon' : 'submenus',
    ribbonSide: 'right',
    checklistStatusStyles: defaultStatusStyles(),
    spellcheckEnabled: true,
    workdayStart: '09:00',
    workdayEnd: '18:00',
    kdfTier: 'standard',
    recentVaults: [],
  };
}

function defaultStatusStyles(): Record<StatusKey, StatusStyle> {
  const styles = {} as Record<StatusKey, StatusStyle>;
  for (const key of kStatusKeys) styles[key] = { ...kDefaultStatusStyles[key] };
  return styles;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A stored style counts when its glyph is not blank and its colour is a text.
function validStyle(value: unknown): StatusStyle | undefined {
  if (!isRecord(value) || typeof value.glyph !== 'string' || typeof value.color !== 'string') return undefined;
  const glyph = value.glyph.trim();
  return glyph ? { glyph, color: value.color } : undefined;
}

function statusStyles(stored: unknown): Record<StatusKey, StatusStyle> {
  const styles = defaultStatusStyles();
  if (!isRecord(stored)) return styles;
  for (const key of kStatusKeys) {
    const style = validStyle(stored[key]);
    if (style) styles[key] = style;
  }
  return styles;
}

export function recentVaults(stored: unknown): RecentVault[] {
  if (!Array.isArray(stored)) return [];
  const valid = stored.filter(
    (e): e is RecentVault =>
      isRecord(e) &&
      typeof e.path === 'string' &&
      e.path !== '' &&
      typeof e.label === 'string' &&
      typeof e.lastOpenedAt === 'number',
  );
  return valid.slice(0, kMaxRecentVaults).map(({ path, label, lastOpenedAt }) => ({ path, label, lastOpenedAt }));
}

// Folds the old fields of `stored` into their current form, in place.
function migrate(stored: Record<string, unknown>): void {
  if ('checklistStatuses' in stored) {
    const folded: Record<string, unknown> = isRecord(stored.checklistStatusStyles) ? { ...stored.checklistStatusStyles } : {};
    const legacy = stored.checklistStatuses;
    if (Array.isArray(legacy)) {
      for (const entry of legacy) {
        if (!isRecord(entry) || typeof entry.key !== 'string') continue;
        const key = kLegacyStatusKeys[entry.key];
        const style = validStyle(entry);
        if (key && style) folded[key] = style;
      }
    }
    stored.checklistStatusStyles = folded;
    delete stored.checklistStatuses;
  }
  delete stored.spellcheckLanguage;
}

// The settings from the stored text (null when the key is absent).
export function parseSettings(text: string | null, userAgent: string): Settings {
  const defaults = defaultSettings(userAgent);
  if (text === null) return defaults;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return defaults;
  }
  if (!isRecord(stored)) return defaults;
  migrate(stored);
  return {
    ...defaults,
    ...stored,
    checklistStatusStyles: statusStyles(stored.checklistStatusStyles),
    recentVaults: recentVaults(stored.recentVaults),
  } as Settings;
}

// The recent list after opening `path`: unique by path, newest first, at most eight.
export function withRecentVault(list: readonly RecentVault[], path: string, label: string, now: number): RecentVault[] {
  return [{ path, label, lastOpenedAt: now }, ...list.filter((e) => e.path !== path)].slice(0, kMaxRecentVaults);
}

// The live store. It holds the defaults until `loadSettings` has read local storage.
export const settings: Settings = reactive(defaultSettings(navigator.userAgent));

let loaded = false;

export function loadSettings(apply: (s: Settings) => void): void {
  let text: string | null = null;
  try {
    text = localStorage.getItem(kSettingsKey);
  } catch {
    text = null;
  }
  Object.assign(settings, parseSettings(text, navigator.userAgent));
  apply(settings);
  if (loaded) return;
  loaded = true;
  watch(
    settings,
    () => {
      try {
        localStorage.setItem(kSettingsKey, JSON.stringify(settings));
      } catch (e) {
        console.error('[korvalune] settings not saved:', e);
      }
      apply(settings);
    },
    { deep: true },
  );
}

export function rememberRecentVault(path: string, label: string): void {
  settings.recentVaults = withRecentVault(settings.recentVaults, path, label, Date.now());
}
