// Durations and times of day.
//
//   duration in a note  = two or more hour digits ":" minutes "00"-"59"     ("01:38", "123:05")
//   duration in a form  = one or more hour digits ":" minutes "00"-"59"     ("7:30")
//   time of day         = hour "00"-"29" ":" minutes "00"-"59"             ("24:00" is a legal end)
// Durations are counted in whole minutes and in hours, never in days. Written as HH:MM (hours padded to two digits,
// more when needed); a value that is not positive is written "00:00". Plans and forms show H:MM.

const NOTE_DURATION_RE = /^(\d{2,}):([0-5]\d)$/;
const FORM_DURATION_RE = /^(\d+):([0-5]\d)$/;
const TIME_RE = /^([0-2]\d):([0-5]\d)$/;

export type DurationMode = 'note' | 'form';

/** Minutes of a duration text, or null. In a note the hours need two digits: "1:38" is no duration there. */
export function parseDuration(text: string, mode: DurationMode = 'note'): number | null {
  const m = (mode === 'note' ? NOTE_DURATION_RE : FORM_DURATION_RE).exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

function split(minutes: number): [number, number] {
  const whole = Math.round(Math.abs(minutes));
  return [Math.floor(whole / 60), whole % 60];
}

/** HH:MM of a number of minutes: "01:38", "123:05"; "00:00" for a value that is not positive. */
export function formatDuration(minutes: number): string {
  if (!Number.isFinite(minutes) || Math.round(minutes) <= 0) return '00:00';
  const [h, m] = split(minutes);
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

/** H:MM of the magnitude of a number of minutes, as plans and forms show it: "7:30". */
export function formatDurationShort(minutes: number): string {
  if (!Number.isFinite(minutes)) return '0:00';
  const [h, m] = split(minutes);
  return `${h}:${String(m).padStart(2, '0')}`;
}

/** Minutes after midnight of a time of day ("00:00" to "29:59"), or null. */
export function parseTimeOfDay(text: string): number | null {
  const m = TIME_RE.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

/** HH:MM of minutes after midnight. */
export function formatTimeOfDay(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}
