import { expect, test, type Page } from '@playwright/test';
import { createUser, passwordSession } from './support/backend';
import { FRAME_OUTLET, startSignedIn, storeBeforeLoad } from './support/app';

const root = (page: Page, attribute: string) => page.evaluate((name) => document.documentElement.getAttribute(name), attribute);
const stored = (page: Page, key: string) => page.evaluate((name) => localStorage.getItem(name), key);

test('switching the language changes every text, lang and title at once, and survives a reload', async ({ page }) => {
  await page.goto('/');
  const heading = page.locator('.mr-auth__heading');
  const button = page.locator('#auth-lang-btn');
  await expect(heading).toHaveText('欢迎回来');
  expect(await root(page, 'lang')).toBe('zh-CN');
  await expect(page).toHaveTitle('Tavex Corvane');
  await expect(button).toContainText('English');

  await button.click();
  await expect(heading).toHaveText('Welcome back');
  await expect(page.locator('#auth-submit-btn')).toHaveText('Sign in');
  await expect(button).toContainText('简体中文');
  expect(await root(page, 'lang')).toBe('en');
  await expect(page).toHaveTitle('Tavex Corvane');
  expect(await stored(page, 'corvane-locale')).toBe('en');

  await page.reload();
  await expect(heading).toHaveText('Welcome back');
  expect(await root(page, 'lang')).toBe('en');

  await page.locator('#auth-lang-btn').click();
  await expect(heading).toHaveText('欢迎回来');
  expect(await stored(page, 'corvane-locale')).toBe('zh-CN');
});

test.describe('the stored theme is applied before the first screen', () => {
  const cases: [string | null, 'light' | 'dark', string, string][] = [
    [null, 'dark', 'dark', 'no stored theme'],
    ['"light"', 'dark', 'light', 'light'],
    ['"dark"', 'light', 'dark', 'dark'],
    ['"system"', 'light', 'light', 'system on a light desktop'],
    ['"system"', 'dark', 'dark', 'system on a dark desktop'],
    ['light', 'light', 'dark', 'not JSON'],
    ['"sepia"', 'light', 'dark', 'not a theme'],
  ];
  for (const [theme, system, scheme, name] of cases) {
    test(`${name} → ${scheme}`, async ({ page }) => {
      await page.emulateMedia({ colorScheme: system });
      if (theme !== null) await storeBeforeLoad(page, { 'corvane-theme': theme });
      await page.goto('/');
      await expect(page.locator('#auth-submit-btn')).toBeVisible();
      expect(await root(page, 'data-ix-theme')).toBe('classic');
      expect(await root(page, 'data-ix-color-schema')).toBe(scheme);
      expect(await root(page, 'data-corvane-scheme')).toBe(scheme);
      expect(await root(page, 'data-window-chrome')).toBe('browser');
      // The form's side of the sign-in screen follows the scheme (the hero stays dark in both).
      const [r, g, b] = await page
        .locator('.mr-auth__panel')
        .evaluate((el) => getComputedStyle(el.parentElement!).backgroundColor.match(/\d+/g)!.map(Number));
      expect(r + g + b > 3 * 200).toBe(scheme === 'light');
    });
  }
});

test('the theme chosen in the header applies at once and survives a reload', async ({ page }) => {
  await startSignedIn(page, await createUser());
  expect(await root(page, 'data-corvane-scheme')).toBe('dark');
  await page.locator('#header-theme-btn').click();
  expect(await root(page, 'data-corvane-scheme')).toBe('light');
  expect(await root(page, 'data-ix-color-schema')).toBe('light');
  expect(await stored(page, 'corvane-theme')).toBe('"light"');

  await page.reload();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect(await root(page, 'data-corvane-scheme')).toBe('light');
  await page.locator('#header-theme-btn').click();
  expect(await root(page, 'data-corvane-scheme')).toBe('dark');
  expect(await stored(page, 'corvane-theme')).toBe('"dark"');
});

test('settings kept under the former prefix are taken over before anything reads them', async ({ page }) => {
  const user = await createUser();
  const session = await passwordSession(user);
  await storeBeforeLoad(page, {
    'mirelo-auth': JSON.stringify(session),
    'mirelo-locale': 'en',
    'mirelo-theme': '"light"',
    'mirelo-menu-pinned': 'true',
    'corvane-menu-pinned': 'false',
  });
  await page.goto('/');

  // The former session signs the user in; the language and theme apply from the start.
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect(await root(page, 'lang')).toBe('en');
  expect(await root(page, 'data-corvane-scheme')).toBe('light');
  expect(await stored(page, 'corvane-menu-pinned')).toBe('false');
  expect(await stored(page, 'mirelo-theme')).toBe('"light"');
  expect(await stored(page, 'mirelo-auth')).not.toBeNull();
});

test('/dashboard and unknown routes end at / without a history entry of their own', async ({ page }) => {
  const user = await createUser();
  await startSignedIn(page, user, '/jobs');
  for (const path of ['/dashboard', '/no/such/page']) {
    await page.goto('/#/jobs');
    await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
    await page.evaluate((hash) => (window.location.hash = hash), `#${path}`);
    await expect(page).toHaveURL(/#\/$/);
    await page.goBack();
    await expect(page).toHaveURL(/#\/jobs$/);
  }
});
