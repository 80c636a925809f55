// The data layer against a live local backend: its writes, downloads and
// realtime hooks with the real client library, server and demo worker.
// Run by scripts/suites/31-web-data-live.sh; the global setup brings up a
// fresh stack on CORVANE_PORT (default 54421) and stops it afterwards.
import { defineConfig } from 'vitest/config';

const port = Number(process.env.CORVANE_PORT || 54421);

export default defineConfig({
  test: {
    include: ['data/live/**/*.live-spec.ts'],
    environment: 'jsdom',
    globalSetup: ['data/live/stack.ts'],
    setupFiles: ['data/live/node-setup.ts'],
    testTimeout: 90_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    env: {
      VITE_CORVANE_BACKEND_URL: `http://127.0.0.1:${port}`,
      VITE_CORVANE_PUBLISHABLE_KEY: process.env.CORVANE_PUBLISHABLE_KEY || 'sb_publishable_corvaneLocalDevelopmentKey00000',
    },
  },
});
