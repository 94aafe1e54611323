// The calendar's view state, kept as JSON in local storage under "korvaluneCalendar"; unreadable values fall back to
// the defaults one by one.

import { parseDate } from '../values/dates';
import type { TagFilter, Toggles } from './filters';
import type { Scope } from './layout';

export const CALENDAR_STATE_KEY = 'korvaluneCalendar';

export interface CalendarState {
  scope: Scope;
  toggles: Toggles;
  branch: 'branch' | 'vault';
  anchor: string;
  tags: TagFilter;
}

export function defaultCalendarState(today: string): CalendarState {
  return {
    scope: 'week',
    toggles: { timed: true, tasks: true, overdue: true, allday: true },
    branch: 'vault',
    anchor: today,
    tags: { include: [], exclude: [], mode: 'any' },
  };
}

function record(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function names(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : [];
}

export function readCalendarState(text: string | null, today: string): CalendarState {
  const state = defaultCalendarState(today);
  let raw: Record<string, unknown> = {};
  try {
    raw = record(text === null ? null : JSON.parse(text));
  } catch {
    return state;
  }
  if (raw.scope === 'day' || raw.scope === 'week' || raw.scope === 'month') state.scope = raw.scope;
  const toggles = record(raw.toggles);
  for (const key of ['timed', 'tasks', 'overdue', 'allday'] as const) {
    if (typeof toggles[key] === 'boolean') state.toggles[key] = toggles[key] as boolean;
  }
  if (raw.branch === 'branch' || raw.branch === 'vault') state.branch = raw.branch;
  if (typeof raw.anchor === 'string' && parseDate(raw.anchor)) state.anchor = raw.anchor;
  const tags = record(raw.tags);
  state.tags = { include: names(tags.include), exclude: names(tags.exclude), mode: tags.mode === 'all' ? 'all' : 'any' };
  return state;
}

export function writeCalendarState(state: CalendarState): string {
  return JSON.stringify(state);
}
