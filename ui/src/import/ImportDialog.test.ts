import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, type App } from 'vue';
import { i18n } from '../frame/i18n';
import ImportDialog from './ImportDialog.vue';
import type { ImportPreview, PreviewNode } from './plan';

const node = (key: number, title: string, children: PreviewNode[] = []): PreviewNode => ({
  key, title, source: `${title}.md`, hasContent: true, imageCount: 0, children,
});
const preview = (notes = 3): ImportPreview => ({
  sourceName: 'Vault',
  sourceDisplay: '/home/ana/Vault',
  profile: 'obsidian',
  roots: [node(1, 'Folder', [node(2, 'A'), node(3, 'B')])],
  counts: { notes, images: 0, imageBytes: 0, tags: 0, newTags: 0, warnings: 0 },
  warnings: [],
  hint: null,
});

let calls: { name: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let app: App | null = null;
let host: HTMLElement;
const events: string[] = [];

const names = () => calls.map((c) => c.name);
const $ = (selector: string) => host.querySelector<HTMLElement>(selector);

async function mount(): Promise<void> {
  host = document.createElement('div');
  document.body.append(host);
  app = createApp(ImportDialog, { onClose: () => events.push('close'), onDone: () => events.push('done') });
  app.use(i18n);
  app.mount(host);
  await vi.advanceTimersByTimeAsync(0);
}

async function scan(): Promise<void> {
  $('[data-test="import-choose"]')!.click();
  await vi.advanceTimersByTimeAsync(0);
  expect($('[data-test="import-tree"]')).not.toBeNull();
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  events.length = 0;
  answers = { import_pick_source: () => preview(), import_preview: () => preview(5), get_all_notes: () => [] };
  window.__KVL__ = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      return answers[name]?.(args) ?? null;
    },
    listen: () => Promise.reject('none'),
  };
});
afterEach(() => {
  app?.unmount();
  host.remove();
  vi.useRealTimers();
});

describe('the import dialog', () => {
  it('asks for one preview 150 ms after the last of a burst of option changes, with all three options', async () => {
    await mount();
    await scan();
    const strip = () => [...host.querySelectorAll<HTMLInputElement>('.kvl-import-section input[type="checkbox"]')][0];
    strip().click();
    await vi.advanceTimersByTimeAsync(100);
    strip().click();
    await vi.advanceTimersByTimeAsync(100);
    strip().click();
    await vi.advanceTimersByTimeAsync(149);
    expect(names()).not.toContain('import_preview');
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c.name === 'import_preview').map((c) => c.args)).toEqual([
      { options: { stripNumericPrefixes: true, dropComments: true, frontmatterTitle: true } },
    ]);
    expect($('[data-test="import-counts"]')!.textContent).toContain('of 5 notes');
  });

  it('releases the scanned source when the format changes, and a closed picker leaves no error', async () => {
    await mount();
    await scan();
    const select = $('[data-test="import-format"]') as HTMLSelectElement;
    select.value = 'plain';
    select.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).toContain('import_cancel');
    expect($('[data-test="import-tree"]')).toBeNull();

    answers.import_pick_source = () => Promise.reject('CANCELLED');
    $('[data-test="import-choose"]')!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.at(-1)).toEqual({ name: 'import_pick_source', args: { format: 'plain' } });
    expect($('[data-test="import-error"]')).toBeNull();
    expect($('[data-test="import-choose"]')!.textContent!.trim()).toBe('Choose folder…');
  });

  it('polls the progress every 250 ms while committing, and a failed commit keeps everything for another try', async () => {
    await mount();
    await scan();
    $('[data-test="import-default-root"]')!.click();
    await vi.advanceTimersByTimeAsync(0);
    let finish: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    answers.import_commit = () => new Promise((resolve, reject) => ((finish = resolve), (fail = reject)));
    answers.import_progress = () => ({ phase: 'images', done: 1, total: 2 });
    const confirm = () => $('[data-test="import-confirm"]') as HTMLButtonElement;
    expect(confirm().textContent!.trim()).toBe('Import 3 notes');

    confirm().click();
    await vi.advanceTimersByTimeAsync(0);
    expect(confirm().textContent!.trim()).toBe('Importing…');
    expect(confirm().disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(names().filter((n) => n === 'import_progress')).toHaveLength(2);
    expect(confirm().textContent!.trim()).toBe('Reading images 1/2…');
    // Closing is refused while the commit runs.
    (host.querySelector('.kvl-dialog-close') as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([]);

    fail('Destination note abc no longer exists');
    await vi.advanceTimersByTimeAsync(1000);
    expect(names().filter((n) => n === 'import_progress')).toHaveLength(2);
    expect($('[data-test="import-error"]')!.textContent).toBe('Destination note abc no longer exists');
    expect(confirm().disabled).toBe(false);

    confirm().click();
    await vi.advanceTimersByTimeAsync(0);
    finish({ createdIds: [], branchHeadIds: [], reportNoteId: 'r', notes: 3, images: 0, skipped: 0, warnings: 0 });
    await vi.advanceTimersByTimeAsync(0);
    const plans = calls.filter((c) => c.name === 'import_commit').map((c) => c.args.plan as Record<string, unknown>);
    expect(plans.map((p) => [p.defaultTarget, p.createImportRoot, p.excluded])).toEqual([
      [{ kind: 'root' }, null, []],
      [{ kind: 'root' }, null, []],
    ]);
    expect(names().filter((n) => n === 'import_pick_source')).toHaveLength(1);
    expect(events).toEqual(['done']);
  });
});
