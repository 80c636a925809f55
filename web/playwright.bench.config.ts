// Benchmarks of the web client in headless Chromium, against the same fresh
// stack and production build as the end-to-end specs. Run by
// scripts/bench-web-data.sh; figures are printed, nothing is asserted.
import { defineConfig } from '@playwright/test';
import base from './playwright.config';

export default defineConfig({
  ...base,
  testDir: 'bench',
  testMatch: '*.bench.ts',
  timeout: 600_000,
  reporter: 'list',
});
