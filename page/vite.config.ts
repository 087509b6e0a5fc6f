import { defineConfig } from 'vite';

// The page is served by the desktop program from compiled-in assets under a strict content
// security policy: relative asset paths, no inline scripts, no module preload polyfill (it
// would fetch), and the icon kept as its own file.
export default defineConfig({
  base: './',
  // The page also reads the brand icon and the names it shares with the program from outside
  // its own directory.
  server: { fs: { allow: ['.', '../icons', '../src/contract'] } },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    // The heaviest test takes about 2.5 s alone; a busy machine must not turn that into a failure.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
