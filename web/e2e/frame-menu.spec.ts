// The application frame: side menu pinning and hover, active entries, header
// buttons, the avatar, and the configuration warning.
import { expect, test, type Page } from '@playwright/test';
import { createUser, passwordSession, serviceCall } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';

const menu = (page: Page) => page.locator('#side-menu');

/** Hovers an element and expects its tooltip to read `text`. */
async function expectTooltip(page: Page, selector: string, text: string) {
  await page.mouse.move(5, 5);
  await page.locator(selector).hover();
  // The design system draws the tooltip in the page's top layer and marks the shown one.
  await expect(page.locator('ix-tooltip.visible')).toHaveText(text);
}
const expanded = (page: Page) => menu(page).evaluate((el) => (el as HTMLElement & { expand: boolean }).expand);

async function pointAtMenu(page: Page) {
  const box = (await menu(page).boundingBox())!;
  await page.mouse.move(box.x + 20, box.y + box.height / 2);
}

async function pointAway(page: Page) {
  await page.mouse.move(900, 500);
}

test('a pinned menu stays open with the pointer elsewhere, also after a reload', async ({ page }) => {
  const user = await createUser();
  await startSignedIn(page, user, '/jobs');
  expect(await expanded(page)).toBe(false);
  await pointAtMenu(page);
  await expect.poll(() => expanded(page)).toBe(true);

  await page.locator('#menu-pin-toggle').click();
  await pointAway(page);
  await page.waitForTimeout(400);
  expect(await expanded(page)).toBe(true);
  await expect(page.locator('#menu-pin-toggle')).toHaveJSProperty('icon', 'pin-filled');
  expect(await page.evaluate(() => localStorage.getItem('corvane-menu-pinned'))).toBe('true');

  await page.reload();
  await expect(page.locator('#jobs-search-input')).toBeVisible();
  await expect.poll(() => expanded(page)).toBe(true);
  await expect(page.locator('#menu-pin-toggle')).toHaveJSProperty('icon', 'pin-filled');
  await expect(page.locator('ix-application')).toHaveJSProperty('forceBreakpoint', 'lg');

  // Unpinning with the pointer over the menu keeps it open until the pointer leaves, plus 150 ms.
  await pointAtMenu(page);
  await page.locator('#menu-pin-toggle').click();
  await expect(page.locator('#menu-pin-toggle')).toHaveJSProperty('icon', 'pin');
  await page.waitForTimeout(400);
  expect(await expanded(page)).toBe(true);
  await pointAway(page);
  expect(await expanded(page)).toBe(true);
  await expect.poll(() => expanded(page)).toBe(false);
  await expect(page.locator('ix-application')).toHaveJSProperty('forceBreakpoint', 'md');
  expect(await page.evaluate(() => localStorage.getItem('corvane-menu-pinned'))).toBe('false');
});

test('leaving the menu and coming back within 150 ms does not close it', async ({ page }) => {
  const user = await createUser();
  await startSignedIn(page, user, '/');
  await pointAtMenu(page);
  await expect.poll(() => expanded(page)).toBe(true);
  // Out and back in, in one go inside the page so the gap is far below 150 ms.
  await menu(page).evaluate(async (el) => {
    el.dispatchEvent(new PointerEvent('pointerleave'));
    await new Promise((r) => setTimeout(r, 60));
    el.dispatchEvent(new PointerEvent('pointerenter'));
  });
  await page.waitForTimeout(400);
  expect(await expanded(page)).toBe(true);
});

test('the side menu marks the entry of the current page', async ({ page }) => {
  const user = await createUser();
  const active = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#side-menu ix-menu-item')]
        .filter((el) => (el as HTMLElement & { active: boolean }).active)
        .map((el) => el.id),
    );
  await startSignedIn(page, user, '/');
  await expect.poll(active).toEqual(['nav-dashboard']);
  for (const [path, ids] of [
    ['/jobs', ['nav-jobs']],
    ['/jobs/0b7c2b4e-1111-4222-8333-944455556666', ['nav-jobs']],
    ['/jobs/new', ['nav-new-job']],
    ['/workers', ['nav-workers']],
    ['/settings', ['nav-settings']],
  ] as const) {
    await page.evaluate((p) => (location.hash = `#${p}`), path);
    await expect.poll(active).toEqual([...ids]);
  }
  // Clicking an entry goes to its page.
  await page.locator('#nav-jobs').click();
  await expect(page).toHaveURL(/#\/jobs$/);
});

test('header buttons: language and theme, with their tooltips', async ({ page }) => {
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-theme': JSON.stringify('system'), 'corvane-locale': 'zh-CN' });
  await startSignedIn(page, user, '/');
  const theme = page.locator('#header-theme-btn');
  const lang = page.locator('#header-lang-btn');

  // The accessible names sit on the buttons inside the design system's elements.
  await expect(page.getByRole('button', { name: 'Toggle language' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Toggle theme' })).toBeVisible();
  await expectTooltip(page, '#header-lang-btn', '语言: English');
  await lang.click();
  await expect(page.locator('html')).toHaveAttribute('lang', 'en');
  await expectTooltip(page, '#header-lang-btn', 'Language: 简体中文');
  expect(await page.evaluate(() => localStorage.getItem('corvane-locale'))).toBe('en');

  // Stored "system": the moon, and a click goes to dark.
  await expect(theme).toHaveJSProperty('icon', 'moon');
  await expectTooltip(page, '#header-theme-btn', 'Theme: Dark');
  await theme.click();
  await expect(page.locator('html')).toHaveAttribute('data-ix-color-schema', 'dark');
  await expect(theme).toHaveJSProperty('icon', 'sun');
  await expectTooltip(page, '#header-theme-btn', 'Theme: Light');
  await theme.click();
  await expect(page.locator('html')).toHaveAttribute('data-corvane-scheme', 'light');
  await expect(theme).toHaveJSProperty('icon', 'moon');
  expect(await page.evaluate(() => localStorage.getItem('corvane-theme'))).toBe('"light"');
});

test('the avatar shows the best name there is', async ({ page, context }) => {
  // No profile name, no sign-up name: the e-mail before the @, two upper-case initials.
  const plain = await createUser({ email: `qa.${Date.now()}@example.com` });
  await startSignedIn(page, plain, '/');
  const avatar = page.locator('#header-avatar');
  await expect(avatar).toHaveJSProperty('initials', 'QA');
  await expect(avatar).toHaveJSProperty('username', plain.email.split('@')[0]);
  await expect(avatar).toHaveJSProperty('extra', plain.email);

  // A one-character profile name wins over the sign-up name.
  const named = await createUser({ displayName: 'Sign-up Name' });
  await serviceCall(`/rest/v1/profiles?id=eq.${named.id}`, { method: 'PATCH', body: JSON.stringify({ display_name: 'é' }) });
  const second = await context.browser()!.newPage();
  await storeBeforeLoad(second, { 'corvane-auth': JSON.stringify(await passwordSession(named)) });
  await second.goto(page.url().replace(/#.*$/, ''));
  await expect(second.locator('#header-avatar')).toHaveJSProperty('initials', 'É');
  await expect(second.locator('#header-avatar')).toHaveJSProperty('username', 'é');
  await second.close();
});

test('a build without the publishable key shows the configuration warning in the frame', async ({ page }) => {
  const user = await createUser();
  // A session from an earlier visit: the frame shows without any call to the backend.
  await storeBeforeLoad(page, { 'corvane-auth': JSON.stringify(await passwordSession(user)) });
  await page.goto('/unconfigured/');
  const bar = page.locator('.mr-config-warning ix-message-bar');
  await expect(bar).toBeVisible();
  await expect(bar).toHaveJSProperty('type', 'warning');
  await expect(bar).toContainText('.env.development.local');

  await page.goto('/');
  await expect(page.locator('#dash-recent')).toBeVisible();
  await expect(page.locator('.mr-config-warning')).toHaveCount(0);
});
