// Number text of counting chips.
//
//   number  = ["-"] digits ["." digits]
// Written back in the shortest decimal form of the value, never with an exponent; a value that is not finite is
// written "0".

const NUMBER_RE = /^-?\d+(?:\.\d+)?$/;

/** The value of a number text, or null when the text is not a number. */
export function parseNumber(text: string): number | null {
  if (!NUMBER_RE.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** Rounds to 10 decimals, the precision plans and conversions keep. */
export function round10(value: number): number {
  if (!Number.isFinite(value) || Math.abs(value) >= 1e21) return value;
  return Number(value.toFixed(10));
}

/** The shortest decimal text of a value: "1.5", "12", "-3"; "0" for a value that is not finite. */
export function formatNumber(value: number): string {
  if (!Number.isFinite(value) || value === 0) return '0';
  const text = String(value);
  const exp = text.indexOf('e');
  if (exp < 0) return text;
  // Expand the exponent form that String() uses for very large and very small values.
  const negative = text.startsWith('-');
  const mantissa = text.slice(negative ? 1 : 0, exp);
  const power = Number(text.slice(exp + 1));
  const [whole, fraction = ''] = mantissa.split('.');
  const digits = whole + fraction;
  const point = whole.length + power;
  let out: string;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + digits;
  else if (point >= digits.length) out = digits + '0'.repeat(point - digits.length);
  else out = digits.slice(0, point) + '.' + digits.slice(point);
  return (negative ? '-' : '') + out;
}
