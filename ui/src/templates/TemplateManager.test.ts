import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, type App } from 'vue';
import { i18n } from '../frame/i18n';
import TemplateManager from './TemplateManager.vue';

let app: App | null = null;
let emitted: unknown[][] = [];
const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 20));
  await nextTick();
};
async function type(selector: string, value: string): Promise<void> {
  const el = $<HTMLInputElement>(selector);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await nextTick();
}
async function click(selector: string): Promise<void> {
  $(selector).click();
  await nextTick();
}

async function open(templates: { id: string; name: string; fields: string[] }[]): Promise<void> {
  const popups = document.createElement('div');
  popups.id = 'kvl-popups';
  document.body.append(popups);
  app = createApp({
    render: () =>
      h(TemplateManager, {
        templates,
        'onCreate-template': (...a: unknown[]) => emitted.push(['create', ...a]),
        'onUpdate-template': (...a: unknown[]) => emitted.push(['update', ...a]),
        'onDelete-template': (...a: unknown[]) => emitted.push(['delete', ...a]),
      }),
  });
  app.use(i18n);
  app.mount(document.body.appendChild(document.createElement('div')));
  await settle();
}

afterEach(() => {
  app?.unmount();
  app = null;
  emitted = [];
  document.body.replaceChildren();
});

describe('the template dialog', () => {
  it('lists templates with their fields, or says there are none', async () => {
    await open([]);
    expect($('[data-test="template-manager"]').textContent).toContain('No templates yet. Create one below.');
    app!.unmount();
    document.body.replaceChildren();
    await open([
      { id: 'a', name: 'Machine', fields: ['CPU', 'RAM'] },
      { id: 'b', name: 'Plain', fields: [] },
    ]);
    expect($$('.kvl-template-fields').map((e) => e.textContent)).toEqual(['CPU, RAM', '(no extra fields)']);
  });

  it('an edit saves the trimmed name and fields, refuses reserved names and ignores a blank name', async () => {
    await open([{ id: 'a', name: 'Machine', fields: ['CPU'] }]);
    await click('[data-test="template-edit"]');
    await type('[data-test="template-edit-name"]', '   ');
    await click('[data-test="template-save"]');
    expect(emitted).toEqual([]);
    await type('[data-test="template-edit-name"]', ' Box ');
    await type('[data-test="template-edit-fields"]', 'Size, NAME');
    await click('[data-test="template-save"]');
    expect($('.kvl-template-error').textContent).toBe('"NAME" is a reserved field name.');
    expect(emitted).toEqual([]);
    await type('[data-test="template-edit-fields"]', ' Size ,, Weight ');
    await click('[data-test="template-save"]');
    expect(emitted).toEqual([['update', 'a', 'Box', ['Size', 'Weight']]]);
  });

  it('deletes at once; Add is disabled with a blank name and empties the inputs after adding', async () => {
    await open([{ id: 'a', name: 'Machine', fields: [] }]);
    await click('[data-test="template-delete"]');
    expect(emitted).toEqual([['delete', 'a']]);
    expect($<HTMLButtonElement>('[data-test="template-add"]').disabled).toBe(true);
    await type('[data-test="template-new-name"]', 'New');
    await type('[data-test="template-new-fields"]', 'A');
    $('[data-test="template-new-fields"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await nextTick();
    expect(emitted[1]).toEqual(['create', 'New', ['A']]);
    expect($<HTMLInputElement>('[data-test="template-new-name"]').value).toBe('');
    expect($<HTMLInputElement>('[data-test="template-new-fields"]').value).toBe('');
  });
});
