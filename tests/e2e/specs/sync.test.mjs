// The page's sync side in the real app: what works without a paired device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir } from '../lib/app.mjs';

test('without listening and without paired devices the toolbar shows no sync indicator', async () => {
  await withApp('sync-indicator-hidden', freshDataDir(), async (browser) => {
    await browser.pause(300);
    assert.equal(await browser.execute(() => document.querySelector('[data-test="sync-indicator"]') === null), true);
  });
});
