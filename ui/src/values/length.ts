// Lengths typed into the when form instead of an end, case ignored, the first "," read as ".":
//   h:mm              "4:30"
//   hours ["h"]       "4.5", "4,5h"
//   hours "h" minutes ["m"]  "4h30", "4h30m"
//   minutes ("m" | "min")    "90m", "90min"

/** Minutes of a typed length, or null when it cannot be read or reads as zero (the end then stays as it is). */
export function parseLength(text: string): number | null {
  const t = text.trim().toLowerCase().replace(',', '.').replace(/\s+/g, '');
  let minutes: number | null = null;
  let m: RegExpExecArray | null;
  if ((m = /^(\d+):([0-5]\d)$/.exec(t))) minutes = Number(m[1]) * 60 + Number(m[2]);
  else if ((m = /^(\d+(?:\.\d*)?|\.\d+)h?$/.exec(t))) minutes = Math.round(Number(m[1]) * 60);
  else if ((m = /^(\d+)h(\d+)m?$/.exec(t))) minutes = Number(m[1]) * 60 + Number(m[2]);
  else if ((m = /^(\d+)(?:m|min)$/.exec(t))) minutes = Number(m[1]);
  return minutes !== null && minutes > 0 ? minutes : null;
}
