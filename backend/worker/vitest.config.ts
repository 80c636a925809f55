import { defineConfig } from 'vitest/config';

// Tests of the demo worker and the seed. The tests against a running stack
// (`*.stack.test.ts`) skip themselves unless CORVANE_BACKEND_URL is set.
export default defineConfig({
  root: new URL('..', import.meta.url).pathname,
  test: {
    include: ['worker/**/*.test.ts', 'seed/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
