// Pairing two real programs, each with a data folder of its own, through their pages: A shows a code, B joins it on
// 127.0.0.1, and the two sync from their sync panels. B's camera is a canvas the test paints A's QR code on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withApp, freshDataDir, invoke, startDriver } from '../lib/app.mjs';
import { allNotes, createInTree } from '../lib/notes.mjs';

const kPassphrase = 'shared secret one';

// B runs next to A under a driver of its own, with its own data folder.
async function withJoiner(name, body) {
  const driver = await startDriver();
  try {
    return await withApp(name, freshDataDir(), body, { driver });
  } finally {
    await driver.stop();
  }
}

const text = (browser, selector) =>
  browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const value = (browser, selector) => browser.execute((s) => document.querySelector(s)?.value ?? null, selector);

async function click(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 8000 });
  await element.click();
}
async function typeInto(browser, selector, typed) {
  const field = await browser.$(selector);
  await field.waitForExist({ timeout: 5000 });
  await field.setValue(typed);
}
// Waits for `check`; on a timeout fails with what `describe` says then.
async function waitFor(browser, check, describe, timeout = 15000) {
  try {
    await browser.waitUntil(check, { timeout, interval: 100 });
  } catch {
    throw new Error(await describe());
  }
}

// The sync panel through the settings' "Sync…" button: before pairing there is no indicator to press.
async function openSyncPanel(browser) {
  await click(browser, '[data-test="toolbar-settings"]');
  await click(browser, '[data-test="open-sync"]');
  await browser.$('[data-test="sync-panel"]').waitForExist({ timeout: 5000 });
}

// "Pair a device…" in the sync panel, and this device's name.
async function openPairPanel(browser, name) {
  await openSyncPanel(browser);
  await click(browser, '[data-test="sync-pair"]');
  await typeInto(browser, '[data-test="pair-name"]', name);
}

// A: "Show a code from this device"; answers the code without its space, the pairing port, the link and the QR image.
async function showCode(browser, name) {
  await openPairPanel(browser, name);
  await click(browser, '[data-test="pair-hold"]');
  await browser.$('[data-test="pair-code"]').waitForExist({ timeout: 15000 });
  const grouped = await text(browser, '[data-test="pair-code"]');
  assert.match(grouped, /^\d{3} \d{3}$/);
  const shownAt = await text(browser, '[data-test="pair-address"]');
  return {
    code: grouped.replace(' ', ''),
    shownAt,
    port: Number(shownAt.split(':').pop()),
    link: await value(browser, '[data-test="pair-link"]'),
    qrUrl: await browser.$('[data-test="pair-qr"]').getAttribute('src'),
  };
}

// B: "Enter a code from another device", named `name`.
async function chooseJoin(browser, name) {
  await openPairPanel(browser, name);
  await click(browser, '[data-test="pair-join"]');
  await browser.$('[data-test="pair-join-code"]').waitForExist({ timeout: 5000 });
}

async function joinOnLoopback(browser, offer) {
  await typeInto(browser, '[data-test="pair-join-address"]', `127.0.0.1:${offer.port}`);
  await typeInto(browser, '[data-test="pair-join-code"]', offer.code);
  await click(browser, '[data-test="pair-join-go"]');
}

// Removes the note a new vault starts with, and its history, so that joining adopts the open vault in place.
async function emptyTheVault(browser) {
  for (const note of await allNotes(browser)) {
    assert.deepEqual(await invoke(browser, 'delete_note', { id: note.id }), { ok: null });
    assert.ok((await invoke(browser, 'delete_all_note_snapshots', { historyId: note.history_id })).err === undefined);
  }
}

const pairPanelGone = (browser) => browser.execute(() => document.querySelector('[data-test="pair-panel"]') === null);
const indicator = (browser) => text(browser, '[data-test="sync-indicator"]');
const treeTitles = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('[data-test="note-tree"] .kvl-tree-title')].map((e) => e.textContent),
  );

const step = (browser) => browser.$('[data-test="pair-panel"]').getAttribute('data-step');

async function waitForIndicator(browser, label, who) {
  const shown = () => indicator(browser);
  const ends = async () => (await shown())?.endsWith(label);
  await waitFor(browser, ends, async () => `${who}'s indicator read ${await shown()}`);
}
// The pairing panel closes once the join is done (a passphrase check takes its time).
async function waitForJoin(browser) {
  const error = () => text(browser, '[data-test="pair-error"]');
  await waitFor(browser, () => pairPanelGone(browser), async () => `the join did not end: ${await error()}`, 60000);
}
async function waitForDevice(browser, name) {
  const listed = () => text(browser, '[data-test="sync-device"] strong');
  const lists = async () => (await listed()) === name;
  await waitFor(browser, lists, async () => `the device list showed ${await listed()}, not ${name}`);
}
async function waitForTreeTitle(browser, title) {
  await waitFor(browser, async () => (await treeTitles(browser)).includes(title), () => `the tree lacks "${title}"`);
}

// "Sync now" in an open sync panel, then the run's end in the panel.
async function syncNow(browser) {
  await click(browser, '[data-test="sync-reconcile"]');
  await waitFor(
    browser,
    async () =>
      (await browser.$('[data-test="sync-results"]').isExisting()) &&
      !(await browser.$('[data-test="sync-progress"]').isExisting()),
    () => 'the run did not finish',
  );
}

test('A shows a code, B joins it, both end "Synced", and an edit on A reaches B\'s tree by "Sync now"', async () => {
  await withApp('pair-holder', freshDataDir(), async (a) => {
    const shared = await createInTree(a, 'Written before pairing');
    const offer = await showCode(a, 'Desk A');
    const countdown = await text(a, '[data-test="pair-countdown"]');
    assert.match(countdown, /^Waiting for a device\. The code expires in \d+ seconds?\.$/);
    await withJoiner('pair-joiner', async (b) => {
      await chooseJoin(b, 'Laptop B');
      await joinOnLoopback(b, offer);
      await waitForJoin(b);
      await waitFor(a, () => pairPanelGone(a), () => 'A was not told of the pairing');
      // B had a note of its own, so it joined into a new file beside its vault and says where its note stayed.
      assert.equal(await b.getTitle(), 'korvalune-synced — Korvalune');
      assert.equal(await text(b, '.kvl-toast-context'), 'Joined Desk A');
      assert.match(
        await text(b, '.kvl-toast-message'),
        /^This device already had notes, so they were not merged\. They are still in \/.*\/korvalune\.vault — /,
      );
      // Toasts sit at the bottom right, over the panel's "Sync now", for 8 seconds or more.
      await click(b, '.kvl-toast-dismiss');
      // Each lists the other under the name it gave itself; neither has synced yet.
      await waitForDevice(a, 'Laptop B');
      await waitForDevice(b, 'Desk A');
      await waitForIndicator(a, 'Not synced yet', 'A');

      await syncNow(b);
      await waitForIndicator(b, 'Synced', 'B');
      await waitForIndicator(a, 'Synced', 'A');
      await waitForTreeTitle(b, shared.title);
      assert.ok((await allNotes(b)).some((n) => n.id === shared.id));

      // An edit on A, then "Sync now" on A: B's tree follows without a reload.
      await click(a, '[data-test="sync-close"]');
      const later = await createInTree(a, 'Written on A after pairing');
      // The editor saves within half a second and may then read the checkpoint time; a run holds the vault, so let
      // those end first.
      await a.pause(1500);
      await click(a, '[data-test="sync-indicator"]');
      await syncNow(a);
      await waitForTreeTitle(b, later.title);
      await waitForIndicator(a, 'Synced', 'A');
      await waitForIndicator(b, 'Synced', 'B');
    });
  });
});

test('joining an encrypted vault asks for a passphrase, says when it is not the holder\'s, then joins', async () => {
  await withApp('pair-encrypted-holder', freshDataDir(), async (a) => {
    const encrypt = { newPath: null, passphrase: kPassphrase, kdfTier: 'standard' };
    const sealed = await invoke(a, 'reencrypt_database', encrypt);
    assert.ok(sealed.ok, JSON.stringify(sealed));
    const offer = await showCode(a, 'Vault A');
    await withJoiner('pair-encrypted-joiner', async (b) => {
      await emptyTheVault(b);
      await chooseJoin(b, 'Phone B');
      await joinOnLoopback(b, offer);
      const asks = async () => (await step(b)) === 'passphrase';
      await waitFor(b, asks, async () => `the panel stayed in ${await step(b)}`);
      assert.equal(await text(b, '[data-test="pair-panel"] h2'), 'Choose a passphrase');
      const why = await text(b, '[data-test="pair-panel"] p');
      assert.match(why, /^Vault A’s vault is encrypted, so this device needs a passphrase/);
      assert.equal(await b.$('[data-test="pair-error"]').isExisting(), false);

      // Not A's passphrase: the page says so and offers "Join anyway"; a changed passphrase is sent without "anyway".
      await typeInto(b, '[data-test="pair-passphrase"]', 'something else');
      await typeInto(b, '[data-test="pair-passphrase-confirm"]', 'something else');
      await click(b, '[data-test="pair-passphrase-go"]');
      await b.$('[data-test="pair-mismatch"]').waitForExist({ timeout: 30000 });
      assert.equal(await text(b, '[data-test="pair-passphrase-go"]'), 'Join anyway');
      await typeInto(b, '[data-test="pair-passphrase"]', kPassphrase);
      await typeInto(b, '[data-test="pair-passphrase-confirm"]', kPassphrase);
      await click(b, '[data-test="pair-passphrase-go"]');
      await waitForJoin(b);
      assert.deepEqual(await invoke(b, 'is_current_database_encrypted'), { ok: true });
      // Adopted in place: the same file stays open, now encrypted, and nothing else joins the recent list.
      assert.equal(await b.getTitle(), 'Default — Korvalune');
      const recent = await b.execute(() => JSON.parse(localStorage.getItem('korvalune-settings')).recentVaults);
      assert.deepEqual(recent.map((v) => v.label), ['Default']);
      await waitForDevice(b, 'Vault A');
    });
  });
});

// Paints `imageUrl` (A's QR code) on a canvas, again every 100 ms, and hands the page that canvas's stream in place
// of the camera. Answers what the page can do: the automation only stands in for the camera, never for the decoding.
async function paintCamera(browser, imageUrl) {
  return browser.executeAsync((url, done) => {
    if (!navigator.mediaDevices) return done('navigator.mediaDevices is missing');
    const canvas = document.createElement('canvas');
    if (typeof canvas.captureStream !== 'function') return done('canvas.captureStream is missing');
    canvas.width = 360;
    canvas.height = 360;
    const g = canvas.getContext('2d');
    const image = new Image();
    image.onload = () => {
      const paint = () => {
        g.fillStyle = '#ffffff';
        g.fillRect(0, 0, canvas.width, canvas.height);
        g.imageSmoothingEnabled = false;
        g.drawImage(image, 30, 30, 300, 300);
      };
      paint();
      setInterval(paint, 100);
      window.__kvlCameraAsked = [];
      // On the prototype: WebKit may collect the script object behind navigator.mediaDevices once nothing holds it
      // and hand out a fresh one, so a property set on that object can be gone by the time the page asks.
      MediaDevices.prototype.getUserMedia = async (constraints) => {
        window.__kvlCameraAsked.push(constraints);
        return canvas.captureStream(10);
      };
      done('ready');
    };
    image.onerror = () => done('the QR image did not load');
    image.src = url;
  }, imageUrl);
}

test('B\'s "Scan" reads A\'s QR code from a camera stream and fills the join fields without joining', async () => {
  await withApp('pair-qr-holder', freshDataDir(), async (a) => {
    const offer = await showCode(a, 'Screen A');
    assert.ok(offer.qrUrl.startsWith('data:image/svg+xml'), offer.qrUrl);
    await withJoiner('pair-qr-joiner', async (b) => {
      await chooseJoin(b, 'Camera B');
      assert.equal(await paintCamera(b, offer.qrUrl), 'ready');
      await click(b, '[data-test="pair-scan"]');
      const code = () => value(b, '[data-test="pair-join-code"]');
      // What the camera view had, should nothing be read.
      const camera = () =>
        b.execute(() => {
          const v = document.querySelector('[data-test="qr-scanner"] video');
          const error = document.querySelector('[data-test="qr-scanner-error"]')?.textContent ?? null;
          return JSON.stringify({ error, readyState: v?.readyState, width: v?.videoWidth, playing: v && !v.paused });
        });
      const filled = async () => (await code()) === offer.code;
      await waitFor(b, filled, async () => `the code field stayed "${await code()}", camera ${await camera()}`);
      assert.equal(await value(b, '[data-test="pair-join-address"]'), offer.shownAt);
      assert.equal(await value(b, '[data-test="pair-join-link"]'), offer.link);
      // Reading stops the camera view; nothing is joined by it.
      assert.equal(await b.$('[data-test="qr-scanner"]').isExisting(), false);
      assert.equal(await step(b), 'join');
      const asked = await b.execute(() => window.__kvlCameraAsked);
      assert.deepEqual(asked, [{ video: { facingMode: 'environment' }, audio: false }]);
      assert.match(await text(a, '[data-test="pair-countdown"]'), /^Waiting for a device/);
    });
  });
});
