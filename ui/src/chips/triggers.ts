// Typed triggers of the rich editor: text that, completed by the typed character, opens a form or picker.
//
// The text before the cursor in the current text block (an atom counting as one space) plus the typed text must end
// with the trigger; some triggers also need whitespace or the block's start before them. "@secret " also works in
// code blocks; the counting and totalling triggers only in list items; the snippet trigger must be a whole top-level
// paragraph with nothing after the cursor.

export type TriggerAction =
  | 'tagPicker'
  | 'entryForm'
  | 'refPicker'
  | 'notePicker'
  | 'secretForm'
  | 'deadlineForm'
  | 'whenForm'
  | 'now'
  | 'statusPicker'
  | 'num'
  | 'sum'
  | 'tnum'
  | 'tsum'
  | 'planForm'
  | 'snippet'
  | 'help'
  | 'insertMenu';

type Where = 'text' | 'textAndCode' | 'list' | 'paragraph';

interface Trigger {
  text: string;
  boundary: boolean;
  where: Where;
  action: TriggerAction;
}

export const TRIGGERS: readonly Trigger[] = [
  { text: '#tag ', boundary: false, where: 'text', action: 'tagPicker' },
  { text: '#ref ', boundary: false, where: 'text', action: 'entryForm' },
  { text: '@ref ', boundary: false, where: 'text', action: 'refPicker' },
  { text: '@rel ', boundary: false, where: 'text', action: 'notePicker' },
  { text: '@secret ', boundary: false, where: 'textAndCode', action: 'secretForm' },
  { text: '!deadline ', boundary: true, where: 'text', action: 'deadlineForm' },
  { text: '!when ', boundary: true, where: 'text', action: 'whenForm' },
  { text: ':now ', boundary: true, where: 'text', action: 'now' },
  { text: '!status ', boundary: true, where: 'text', action: 'statusPicker' },
  { text: '+num ', boundary: true, where: 'list', action: 'num' },
  { text: '=sum ', boundary: true, where: 'list', action: 'sum' },
  { text: '+tnum ', boundary: true, where: 'list', action: 'tnum' },
  { text: '=tsum ', boundary: true, where: 'list', action: 'tsum' },
  { text: '=plan ', boundary: true, where: 'list', action: 'planForm' },
  { text: ':::snippet ', boundary: false, where: 'paragraph', action: 'snippet' },
  { text: '::: snippet ', boundary: false, where: 'paragraph', action: 'snippet' },
  { text: ':help ', boundary: false, where: 'text', action: 'help' },
  { text: ':?', boundary: true, where: 'text', action: 'insertMenu' },
];

export interface TriggerPlace {
  inCode: boolean;
  inListItem: boolean;
  /** The block is a paragraph directly in the document. */
  topLevelParagraph: boolean;
  /** Nothing follows the cursor in the block. */
  atBlockEnd: boolean;
}

/** The trigger that `typed` completes after `before`, with the offset where it starts in before + typed. */
export function findTrigger(before: string, typed: string, place: TriggerPlace): { trigger: Trigger; start: number } | null {
  const text = before + typed;
  for (const trigger of TRIGGERS) {
    if (!text.endsWith(trigger.text)) continue;
    const start = text.length - trigger.text.length;
    if (trigger.boundary && start > 0 && !/\s/.test(text[start - 1])) continue;
    const fits =
      trigger.where === 'textAndCode' ||
      (trigger.where === 'text' && !place.inCode) ||
      (trigger.where === 'list' && !place.inCode && place.inListItem) ||
      (trigger.where === 'paragraph' && place.topLevelParagraph && place.atBlockEnd && start === 0);
    if (fits) return { trigger, start };
  }
  return null;
}

/** Characters that extend the query of the tag and status pickers. */
export function extendsPickerQuery(ch: string): boolean {
  return /^[A-Za-z0-9_\-\s]$/.test(ch);
}

/** Characters that extend the insert menu's query: letters and digits of any script, "_" and "-". */
export function extendsMenuQuery(ch: string): boolean {
  return /^[\p{L}\p{N}_-]$/u.test(ch);
}

/** Cancelling deletes the trigger only when the text just before the remembered position still reads as it. */
export function triggerStillThere(textBefore: string, trigger: string): boolean {
  return textBefore.endsWith(trigger);
}
