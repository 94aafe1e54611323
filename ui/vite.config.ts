/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite';

const locales = fileURLToPath(new URL('./src/frame/locales/', import.meta.url));
const english = `${locales}en.json`;

// The key tree of the English catalogue, each leaf its own dotted key: the messages of the debugging language.
function messageKeys(): Plugin {
  const id = 'virtual:kvl-message-keys';
  const resolved = `\0${id}`;
  const keysOf = (tree: Record<string, unknown>, prefix: string): Record<string, unknown> =>
    Object.fromEntries(
      Object.entries(tree).map(([k, v]) => [
        k,
        typeof v === 'object' && v !== null ? keysOf(v as Record<string, unknown>, `${prefix}${k}.`) : `${prefix}${k}`,
      ]),
    );
  return {
    name: 'kvl-message-keys',
    resolveId: (source) => (source === id ? resolved : undefined),
    load(source) {
      if (source !== resolved) return undefined;
      this.addWatchFile(english);
      return `export default ${JSON.stringify(keysOf(JSON.parse(readFileSync(english, 'utf8')), ''))};`;
    },
  };
}

// The build output is embedded into the program; the page is never served by a development server.
export default defineConfig({
  plugins: [
    vue(),
    // Catalogues are compiled at build time and the page carries vue-i18n's runtime only (no message compiler).
    VueI18nPlugin({
      include: [`${locales}*.json`],
      runtimeOnly: true,
      compositionOnly: true,
      fullInstall: false,
      strictMessage: true,
      escapeHtml: false,
    }),
    messageKeys(),
  ],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Small files stay separate files: every script must be a file of its own so that its hash is in the policy.
    assetsInlineLimit: 4096,
    modulePreload: { polyfill: false },
  },
  define: {
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_OPTIONS_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
