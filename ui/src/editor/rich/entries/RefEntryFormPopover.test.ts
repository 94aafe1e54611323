import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, type App } from 'vue';
import { i18n } from '../../../frame/i18n';
import { templates } from '../../../frame/vault';
import { DEFAULT_ENTRY_COLOR, type EntryFields } from '../../../chips/entry';
import RefEntryFormPopover from './RefEntryFormPopover.vue';

const kEntry = (name: string, alias: string) => `***\n\n### ${name} #ref[alias=${alias}]\n\n***\n`;
const kNotes = [
  { id: 'cur', parent_id: null, title: 'Current', content: kEntry('Own', 'S.') },
  { id: 'top', parent_id: null, title: 'Top', content: '' },
  { id: 'other', parent_id: 'top', title: 'Other', content: kEntry('Server', 'S.') },
];
const kTemplates = [{ id: 't1', name: 'Machine', fields: ['CPU', 'RAM'] }];

let app: App | null = null;
let confirmed: EntryFields[] = [];
const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 20));
  await nextTick();
};

function type(selector: string, value: string): void {
  const el = $<HTMLInputElement | HTMLSelectElement>(selector);
  el.value = value;
  el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
}
const enter = (el: HTMLElement) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));

async function open(initial: Partial<EntryFields> = {}, position?: number): Promise<void> {
  const fields: EntryFields = { name: '', alias: '', color: DEFAULT_ENTRY_COLOR, outline: '', notes: '', tagsText: '', extraFields: [], ...initial };
  app = createApp({
    render: () =>
      h(RefEntryFormPopover, { visible: true, anchor: null, initial: fields, position, noteId: 'cur', onConfirm: (f: EntryFields) => confirmed.push(f) }),
  });
  app.use(i18n);
  app.mount(document.body.appendChild(document.createElement('div')));
  await settle();
  await settle();
}

beforeEach(() => {
  confirmed = [];
  const popups = document.createElement('div');
  popups.id = 'kvl-popups';
  document.body.append(popups);
  window.__KVL__ = {
    invoke: async (name: string) => {
      if (name === 'get_notes_for_ref_lookup') return kNotes;
      if (name === 'get_templates') return kTemplates;
      throw new Error(`unexpected ${name}`);
    },
    listen: async () => async () => {},
  };
});

afterEach(() => {
  app?.unmount();
  app = null;
  templates.value = [];
  delete window.__KVL__;
  document.body.replaceChildren();
});

describe('the entry form', () => {
  it('the alias follows the name until it is typed in', async () => {
    await open();
    type('[data-test="ref-entry-name"]', 'battle station');
    await nextTick();
    expect($<HTMLInputElement>('[data-test="ref-entry-alias"]').value).toBe('B.S.');
    type('[data-test="ref-entry-alias"]', 'BS');
    type('[data-test="ref-entry-name"]', 'Other Name');
    await nextTick();
    expect($<HTMLInputElement>('[data-test="ref-entry-alias"]').value).toBe('BS');
  });

  it('an edited entry keeps its alias and no template is offered', async () => {
    await open({ name: 'Own', alias: 'O.' }, 5);
    expect($$('[data-test="ref-entry-template"]')).toHaveLength(0);
    type('[data-test="ref-entry-name"]', 'Renamed Thing');
    await nextTick();
    expect($<HTMLInputElement>('[data-test="ref-entry-alias"]').value).toBe('O.');
  });

  it('warns of other entries with the alias, leaving out the edited one', async () => {
    await open({ name: 'Own', alias: 'S.' }, 5);
    const warning = $('[data-test="ref-entry-alias-warning"]');
    expect(warning.textContent).toContain('⚠ also used by:');
    expect(warning.textContent).toContain('Server');
    expect(warning.textContent).toContain('Top › Other');
    expect(warning.textContent).not.toContain('Own');
  });

  it('a template sets the extra fields and "None" clears them', async () => {
    await open();
    expect($$('[data-test="ref-entry-template"] option').map((o) => o.textContent)).toEqual(['None', 'Machine']);
    type('[data-test="ref-entry-template"]', 't1');
    await nextTick();
    expect($$('[data-test="ref-entry-field"] input:first-child').map((i) => (i as HTMLInputElement).value)).toEqual(['CPU', 'RAM']);
    type('[data-test="ref-entry-template"]', '');
    await nextTick();
    expect($$('[data-test="ref-entry-field"]')).toHaveLength(0);
  });

  it('Enter adds a field in the new-field input, is a line break in the notes and confirms elsewhere', async () => {
    await open();
    type('[data-test="ref-entry-new-field"]', ' tags ');
    enter($('[data-test="ref-entry-new-field"]'));
    await nextTick();
    expect($('.kvl-ref-form-error').textContent).toBe('"tags" is a reserved field name.');
    type('[data-test="ref-entry-new-field"]', ' Owner ');
    enter($('[data-test="ref-entry-new-field"]'));
    await nextTick();
    expect($$('.kvl-ref-form-error')).toHaveLength(0);
    enter($('[data-test="ref-entry-notes"]'));
    expect(confirmed).toHaveLength(0);
    type('[data-test="ref-entry-name"]', 'Box');
    enter($('[data-test="ref-entry-name"]'));
    expect(confirmed).toEqual([
      { name: 'Box', alias: 'B.', color: DEFAULT_ENTRY_COLOR, outline: '', notes: '', tagsText: '', extraFields: [{ label: 'Owner', value: '' }] },
    ]);
  });
});
