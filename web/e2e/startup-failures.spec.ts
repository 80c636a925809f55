import { expect, test } from '@playwright/test';
import { createUser, passwordSession } from './support/backend';
import { FRAME_OUTLET, field, storeBeforeLoad } from './support/app';

test('a screen that fails to load shows the error fallback, whose button reloads the page', async ({ page }) => {
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-auth': JSON.stringify(await passwordSession(user)), 'corvane-locale': 'en' });
  // The application's pages come in a chunk of their own, fetched after sign-in.
  await page.route(/SignedInRoutes-[\w-]+\.js$/, (route) => route.abort('connectionreset'));
  await page.goto('/');

  const fallback = page.locator('.mr-fallback');
  await expect(fallback.locator('h2')).toHaveText('Something went wrong');
  await expect(fallback.locator('code')).toContainText('dynamically imported module');
  await expect(page.locator('#error-reload-btn')).toHaveText('Reload now');

  await page.unrouteAll();
  await page.locator('#error-reload-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  await expect(fallback).toHaveCount(0);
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
