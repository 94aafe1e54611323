import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createApp, nextTick, type App } from 'vue';
import { i18n } from '../frame/i18n';
import HistoryCleanupPanel from './HistoryCleanupPanel.vue';

interface Preview {
  total_snapshot_count: number;
  total_logical_bytes: number;
  delete_snapshot_count: number;
  delete_logical_bytes: number;
  snapshot_ids: string[];
}
const previewOf = (ids: string[]): Preview => ({
  total_snapshot_count: 10,
  total_logical_bytes: 4096,
  delete_snapshot_count: ids.length,
  delete_logical_bytes: ids.length * 100,
  snapshot_ids: ids,
});

// Every preview request waits until the test answers it, so the answers can come in any order.
interface PendingPreview {
  args: Record<string, unknown>;
  answer(preview: Preview): Promise<void>;
}
let previews: PendingPreview[] = [];
let calls: { name: string; args: Record<string, unknown> }[] = [];
let app: App | null = null;
let host: HTMLElement;

const $ = (selector: string) => host.querySelector<HTMLElement>(selector);
async function settle(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await nextTick();
}

beforeEach(() => {
  previews = [];
  calls = [];
  window.__KVL__ = {
    invoke: (name, args) => {
      calls.push({ name, args });
      if (name === 'preview_history_cleanup') {
        return new Promise((resolve) => {
          previews.push({
            args,
            answer: (p) => {
              resolve(p);
              return settle();
            },
          });
        });
      }
      if (name === 'notes_with_conflicts') return Promise.resolve([]);
      return Promise.resolve(null);
    },
    listen: () => Promise.reject('none'),
  };
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  app?.unmount();
  host.remove();
});

async function chooseCutoff(key: string): Promise<void> {
  const select = $('[data-test="cleanup-cutoff"]') as HTMLSelectElement;
  select.value = key;
  select.dispatchEvent(new Event('change'));
  await settle();
}

describe('the history cleanup', () => {
  it('keeps only the latest preview when earlier answers come later, and deletes exactly its snapshots', async () => {
    app = createApp(HistoryCleanupPanel, { counts: [] });
    app.use(i18n);
    app.mount(host);
    await settle();
    expect(previews).toHaveLength(1);

    await chooseCutoff('year');
    await chooseCutoff('all');
    expect(previews).toHaveLength(3);
    expect(typeof previews[1].args.cutoffBefore).toBe('string');
    expect(previews[2].args.cutoffBefore).toBeNull();

    // The last request is answered first; the two before it answer afterwards and must not replace it.
    await previews[2].answer(previewOf(['c1', 'c2', 'c3']));
    await previews[1].answer(previewOf(['y1']));
    await previews[0].answer(previewOf(['d1', 'd2']));
    expect($('[data-test="cleanup-to-delete"] strong')!.textContent).toBe('3');

    $('[data-test="cleanup-review"]')!.click();
    await settle();
    $('[data-test="cleanup-delete"]')!.click();
    await settle();
    expect(calls.filter((c) => c.name === 'delete_history_snapshots').map((c) => c.args)).toEqual([
      { snapshotIds: ['c1', 'c2', 'c3'] },
    ]);
    // After the deletion the panel asks again for the same cutoff.
    expect(previews).toHaveLength(4);
    expect(previews[3].args.cutoffBefore).toBeNull();
  });
});
