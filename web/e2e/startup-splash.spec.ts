// The splash is part of the page itself: the window shows it before the application's
// scripts have run, and the application's own screen replaces it.
import { expect, test } from '@playwright/test';

test('the splash shows before the scripts have run; the sign-in screen replaces it once they have', async ({ page }) => {
  let release = () => {};
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto('/', { waitUntil: 'commit' });

  const splash = page.getByTestId('splash');
  await expect(splash).toBeVisible();
  await expect(splash.locator('.mr-splash__name')).toHaveText('Tavex Corvane');
  await expect.poll(() => splash.locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
  expect(await page.evaluate(() => document.readyState)).not.toBe('complete');

  release();
  await expect(page.locator('#auth-submit-btn')).toBeVisible();
  await expect(splash).toHaveCount(0);
});
