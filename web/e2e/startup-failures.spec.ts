import { expect, test, type Page } from '@playwright/test';
import { createUser, passwordSession } from './support/backend';
import { FRAME_OUTLET, field, storeBeforeLoad } from './support/app';
import { installStandInShell, standInCalls } from './support/standInShell';

/** A signed-in start whose application pages fail to load: it ends at the error fallback. */
async function startWithFailingPages(page: Page) {
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-auth': JSON.stringify(await passwordSession(user)), 'corvane-locale': 'en' });
  // The application's pages come in a chunk of their own, fetched after sign-in.
  await page.route(/SignedInRoutes-[\w-]+\.js$/, (route) => route.abort('connectionreset'));
  await page.goto('/');
  const fallback = page.locator('.mr-fallback');
  await expect(fallback.locator('h2')).toHaveText('Something went wrong');
  return fallback;
}

test('a screen that fails to load shows the error fallback, whose button reloads the page', async ({ page }) => {
  const fallback = await startWithFailingPages(page);
  await expect(fallback.locator('code')).toContainText('dynamically imported module');
  await expect(page.locator('#error-reload-btn')).toHaveText('Reload now');

  await page.unrouteAll();
  await page.locator('#error-reload-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  await expect(fallback).toHaveCount(0);
});

test('inside the shell (a stand-in bridge) the error screen keeps the window controls and never confirms the bundle', async ({ page }) => {
  await page.clock.install();
  await installStandInShell(page, { web_update_status: 'never' });
  const calls = () => standInCalls(page);
  const fallback = await startWithFailingPages(page);
  await expect(page.locator('.mr-window-controls button')).toHaveCount(3);
  await expect(page.locator('.mr-window-strip')).toHaveAttribute('data-corvane-drag-region', 'true');
  // The heading clears the strip and the buttons.
  const heading = await fallback.locator('h2').boundingBox();
  const strip = await page.locator('.mr-window-strip').boundingBox();
  expect(heading!.y).toBeGreaterThanOrEqual(strip!.y + strip!.height);
  await page.locator('#window-close-btn').click();
  await expect.poll(calls).toContain('window.close');
  await page.screenshot({ path: test.info().outputPath('error-screen-in-shell.png') });
  await page.clock.runFor(5000);
  expect(await calls()).not.toContain('web_update_confirm');

  // The same page once the application renders confirms 1.5 s after start.
  await page.unrouteAll();
  await page.locator('#error-reload-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  await page.clock.runFor(1500);
  await expect.poll(calls).toContain('web_update_confirm');
});

test('a build without the publishable key still starts, warns, and reports failed calls', async ({ page }) => {
  const warnings: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await page.goto('/unconfigured/');

  await expect(page.locator('.mr-auth__heading')).toHaveText('Welcome back');
  expect(warnings.some((text) => text.startsWith('[corvane] Missing VITE_CORVANE_BACKEND_URL / VITE_CORVANE_PUBLISHABLE_KEY'))).toBe(true);
  expect(errors).toEqual([]);

  await field(page, 'auth-email').fill('someone@example.com');
  await field(page, 'auth-password').fill('whatever');
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator('.mr-auth__error')).toBeVisible();
});
