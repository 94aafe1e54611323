import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// The build output is embedded into the program; the page is never served by a development server.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Small files stay separate files: every script must be a file of its own so that its hash is in the policy.
    assetsInlineLimit: 4096,
    modulePreload: { polyfill: false },
  },
});
