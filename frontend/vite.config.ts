import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is served from inside the program; no module preload polyfill (it would be an
    // inline script, which the page's security policy refuses).
    modulePreload: { polyfill: false },
  },
  // A bare build machine may lack /etc/hosts, so the test server binds the address itself.
  server: { host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['tests/unit/**/*.test.{ts,tsx}'],
  },
});
