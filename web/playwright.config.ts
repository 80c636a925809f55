import { defineConfig } from '@playwright/test';
import { webUrl } from './e2e/support/env';

// Debian's Chromium, started the way this machine allows: no sandbox as root,
// no background networking (outbound connections are refused here).
// The global setup brings up a fresh backend stack and serves the built page
// (ports from CORVANE_PORT, CORVANE_PG_PORT, CORVANE_WEB_PORT, CORVANE_CONFIRM_PORT).
export default defineConfig({
  testDir: 'e2e',
  globalSetup: './e2e/support/global-setup.ts',
  timeout: 60_000,
  expect: { timeout: 15_000 },
  workers: 1,
  reporter: process.env.CORVANE_RESULTS
    ? [['list'], ['junit', { outputFile: `${process.env.CORVANE_RESULTS}/web-e2e.xml` }]]
    : 'list',
  use: {
    browserName: 'chromium',
    baseURL: webUrl,
    viewport: { width: 1280, height: 840 },
    screenshot: 'only-on-failure',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
