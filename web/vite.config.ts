import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The page is served from the shell's own scheme, same origin as its script and stylesheet;
// the crossorigin attribute Vite adds would only change the credentials mode there.
function dropCrossorigin(): Plugin {
  return {
    name: 'pellwick-drop-crossorigin',
    transformIndexHtml: (html) => html.replace(/\s+crossorigin(="[^"]*")?/g, ''),
  };
}

// The CMake build names the output folder and the cache folder (Vitest keeps its results there),
// both inside its own build folder; nothing is written into web/.
const outDir = process.env.PELLWICK_WEB_DIST;
const cacheDir = process.env.PELLWICK_WEB_CACHE;
function requireOutDir(): Plugin {
  return {
    name: 'pellwick-require-out-dir',
    apply: 'build',
    configResolved: () => {
      if (!outDir) throw new Error('PELLWICK_WEB_DIST is not set: the page is built by the CMake build');
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), dropCrossorigin(), requireOutDir()],
  cacheDir,
  // The development build of the program loads the page from here.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    // WebKitGTK 2.50 runs ES2022 and everything Safari 16 does.
    target: ['es2022', 'safari16'],
    outDir,
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
