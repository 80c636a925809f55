import { defineConfig } from '@playwright/test';

// Debian's Chromium, started the way this machine allows: no sandbox as root,
// no background networking (outbound connections are refused here).
export default defineConfig({
  testDir: 'e2e',
  timeout: 60_000,
  workers: 1,
  reporter: process.env.CORVANE_RESULTS
    ? [['list'], ['junit', { outputFile: `${process.env.CORVANE_RESULTS}/web-e2e.xml` }]]
    : 'list',
  use: {
    browserName: 'chromium',
    viewport: { width: 1280, height: 840 },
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
