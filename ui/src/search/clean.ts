// A note line as a search hit shows it: Markdown markers and chips turned into readable text.
import { readMention } from '../chips/pairs';

const kDeadlineChip = /!deadline\\?\[([^\]]+)\]/g;
const kRelChip = /@rel\\?\[([^\]]*)\]/g;
const kStatusChip = /!status\\?\[[^\]]+\]/g;

export function cleanLine(line: string): string {
  return line
    .replace(/^#+\s+/, '')
    .replace(/\*\*(?!\s)(.+?)\*\*/g, '$1')
    .replace(/\*(?![\s*])([^*]+?)\*/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/^\s*[-*]\s+\[[ xX]?\]\s*/, '')
    .replace(/^\s*[-*+]\s+/, '')
    .replace(/^\s*\d+\.\s+/, '')
    .replace(kDeadlineChip, (_m, value: string) => `📅 ${value}`)
    .replace(kRelChip, (_m, content: string) => readMention(content).title)
    .replace(kStatusChip, '')
    .replace(/[ \t]{2,}/g, ' ')
    .trim();
}

// Chips that split a cleaned task line into the pieces its match text is chosen from.
const kSplittingChip = /(?:\+num|=sum|\+tnum|=tsum|=plan|@ref|@rel|#ref|#tag|@secret|!status)\\?\[[^\]]*\]/g;

// The longest piece of a cleaned line between chips, or null when every piece is blank.
export function longestPieceBetweenChips(cleaned: string): string | null {
  let best: string | null = null;
  for (const piece of cleaned.split(kSplittingChip)) {
    const trimmed = piece.trim();
    if (trimmed !== '' && (best === null || trimmed.length > best.length)) best = trimmed;
  }
  return best;
}
