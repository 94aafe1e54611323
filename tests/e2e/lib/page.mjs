// Small page helpers shared by the specs: presence, clicks, the back-navigation depth and stored settings.
import { reloadPage } from './app.mjs';

export const exists = (browser, sel) => browser.execute((s) => !!document.querySelector(s), sel);

export async function waitFor(browser, sel, present = true) {
  await browser.waitUntil(async () => (await exists(browser, sel)) === present, {
    timeout: 5000,
    timeoutMsg: `${sel} never ${present ? 'appeared' : 'went away'}`,
  });
}

export async function click(browser, sel) {
  const el = await browser.$(sel);
  await el.waitForClickable({ timeout: 5000 });
  await el.click();
}

// How many layers of the back navigation are open, as the current history entry records it.
export const layerDepth = (browser) => browser.execute(() => history.state?.kvlFocusedLayer ?? 0);

// Stores settings over the defaults and loads the page again.
export async function withSettings(browser, fields) {
  await browser.execute((fields) => {
    const now = JSON.parse(localStorage.getItem('korvalune-settings') ?? '{}');
    localStorage.setItem('korvalune-settings', JSON.stringify({ ...now, ...fields }));
  }, fields);
  await reloadPage(browser);
}
