import { afterEach, describe, expect, it } from 'vitest';
import { createApp, nextTick, type Component } from 'vue';
import { i18n } from '../frame/i18n';
import { peer, result, finished } from './fixtures';
import { emptyStatus } from './records';
import { syncStore } from './store';
import SyncIndicator from './SyncIndicator.vue';
import SyncPanel from './SyncPanel.vue';

let unmount: (() => void) | null = null;

function mount(component: Component, props: Record<string, unknown> = {}): HTMLElement {
  const host = document.createElement('div');
  document.body.append(host);
  const app = createApp(component, props);
  app.use(i18n);
  app.mount(host);
  unmount = () => {
    app.unmount();
    host.remove();
  };
  return host;
}

afterEach(() => {
  unmount?.();
  syncStore.state.status = emptyStatus();
});

describe('the sync panel', () => {
  it('shows the address QR as an image, never as markup of its own', async () => {
    syncStore.state.status = {
      ...emptyStatus(),
      listeningPort: 51413,
      localAddress: '10.0.0.2:51413',
      addressQrSvg: '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><rect width="1" height="1"/></svg>',
    };
    const host = mount(SyncPanel);
    await nextTick();
    expect(host.querySelector('[data-test="sync-local-address"]')?.textContent).toBe('10.0.0.2:51413');
    expect(host.querySelector('[data-test="sync-address-qr"]')).toBeNull();
    (host.querySelector('[data-test="sync-show-qr"]') as HTMLButtonElement).click();
    await nextTick();
    const img = host.querySelector('[data-test="sync-address-qr"]') as HTMLImageElement;
    expect(img.getAttribute('src')).toMatch(/^data:image\/svg\+xml;charset=utf-8,%3Csvg/);
    expect(host.querySelector('svg, script, rect')).toBeNull();
  });

  it('lists the last run with its failed device and the way to change its address', async () => {
    syncStore.state.status = {
      ...emptyStatus(),
      peers: [peer({ name: 'Desk <b>', lastReconciled: null })],
      lastRun: finished({ results: [result({ name: 'Desk <b>', error: 'Nothing answered at 10.0.0.2:5000' })] }),
    };
    const host = mount(SyncPanel);
    await nextTick();
    const results = host.querySelector('[data-test="sync-results"]')!;
    expect(results.textContent).toContain('Desk <b> Nothing answered at 10.0.0.2:5000');
    expect(results.textContent).toContain('its address may have changed.');
    expect(host.querySelector('b')).toBeNull();
    expect(host.querySelector('[data-test="sync-status"]')!.textContent).toContain('1 device has never synced');
  });

  it("shows a device's last sync as a local date and time, not as the stored timestamp", async () => {
    syncStore.state.status = { ...emptyStatus(), peers: [peer({ address: '10.0.0.2:5000', lastReconciled: '2026-01-01T10:00:00Z' })] };
    const host = mount(SyncPanel);
    await nextTick();
    const local = new Date('2026-01-01T10:00:00Z').toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' });
    expect(host.querySelector('[data-test="sync-device-line"]')!.textContent).toBe(`At 10.0.0.2:5000 · last synced ${local}`);
  });
});

describe('the sync indicator', () => {
  it('is hidden without listening or peers and names the state otherwise', async () => {
    const host = mount(SyncIndicator, { compact: false });
    await nextTick();
    expect(host.querySelector('[data-test="sync-indicator"]')).toBeNull();
    syncStore.state.status = { ...emptyStatus(), peers: [peer({ pendingChanges: 2 })] };
    await nextTick();
    const button = host.querySelector('[data-test="sync-indicator"]')!;
    expect(button.textContent).toContain('2 changes');
    expect(button.getAttribute('title')).toBe('Sync: 2 changes (not listening). Open sync details.');
  });
});
