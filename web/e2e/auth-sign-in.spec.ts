import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import {
  FRAME_OUTLET,
  expectOwnText,
  field,
  fillSignIn,
  signIn,
  signOutThroughMenu,
  storeBeforeLoad,
} from './support/app';

test.beforeEach(async ({ page }) => {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
});

test('a user signs in, and signing out returns to the sign-in screen without a reload', async ({ page }) => {
  const user = await createUser();
  await signIn(page, user);
  expect(await page.evaluate(() => localStorage.getItem('corvane-auth'))).toContain(user.email);

  const navigations: string[] = [];
  page.on('framenavigated', (frame) => navigations.push(frame.url()));
  await signOutThroughMenu(page);
  await expect(page.locator('#auth-submit-btn')).toBeVisible();
  await expect(page.locator(FRAME_OUTLET)).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem('corvane-auth'))).toBeNull();
  expect(navigations.filter((url) => !url.includes('#'))).toEqual([]);
});

test('a wrong password shows the backend text and keeps what was typed', async ({ page }) => {
  const user = await createUser();
  await page.goto('/');
  await fillSignIn(page, user.email, 'not-the-password');
  await page.locator('#auth-submit-btn').click();

  const alarm = page.locator('.mr-auth__error');
  await expectOwnText(alarm, 'Invalid login credentials');
  await expect(field(page, 'auth-email')).toHaveValue(user.email);
  await expect(field(page, 'auth-password')).toHaveValue('not-the-password');
  await expect(page.locator('#auth-submit-btn').getByRole('button')).toBeEnabled();

  // The right password after the wrong one, sent with the Enter key.
  await field(page, 'auth-password').fill(user.password);
  await field(page, 'auth-password').press('Enter');
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
});

test('the submit button waits for an e-mail and a password', async ({ page }) => {
  await page.goto('/');
  const submit = page.locator('#auth-submit-btn').getByRole('button');
  await expect(submit).toBeDisabled();
  await field(page, 'auth-email').fill('someone@example.com');
  await expect(submit).toBeDisabled();
  await field(page, 'auth-password').fill(' ');
  await expect(submit).toBeEnabled();
  await field(page, 'auth-email').fill('');
  await expect(submit).toBeDisabled();
});

test('a stored session is restored on reload: splash, then the frame, never the sign-in form', async ({ page }) => {
  const user = await createUser();
  await signIn(page, user);

  await page.addInitScript(() => {
    const seen = { splash: false, signIn: false };
    (window as unknown as { __seen: typeof seen }).__seen = seen;
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="splash"]')) seen.splash = true;
      if (document.querySelector('.mr-auth')) seen.signIn = true;
    }).observe(document, { childList: true, subtree: true });
  });
  await page.reload();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect(await page.evaluate(() => (window as unknown as { __seen: unknown }).__seen)).toEqual({
    splash: true,
    signIn: false,
  });
});

test('a sign-out that cannot reach the backend is reported and keeps the user signed in', async ({ page }) => {
  const user = await createUser();
  await signIn(page, user);
  await page.route('**/auth/v1/logout**', (route) => route.abort('internetdisconnected'));
  await signOutThroughMenu(page);
  const toast = page.locator('ix-toast');
  await expect(toast).toContainText('Something went wrong');
  await expect(toast).toContainText('Failed to fetch');
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('corvane-auth'))).toContain(user.email);
});

test('after a sign-out nothing the previous user loaded is served from the cache', async ({ page }) => {
  const [first, second] = [await createUser(), await createUser()];
  const workersTotal = page.locator('#kpi-workers .mr-kpi__total');

  await signIn(page, first);
  await expect(workersTotal).not.toHaveText('0'); // the demo workers, read and cached
  await signOutThroughMenu(page);
  await expect(page.locator('#auth-submit-btn')).toBeVisible();

  // The next user's read of the workers hangs: whatever the dashboard shows meanwhile
  // can only come from the cache, well within the time the list would count as fresh.
  let held = 0;
  await page.route('**/rest/v1/workers**', () => {
    held += 1;
  });
  await fillSignIn(page, second.email, second.password);
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  await expect.poll(() => held).toBeGreaterThan(0);
  // Nothing cached: the tile waits for its own read instead of showing the first user's figures.
  await expect(page.locator('#kpi-workers')).toContainText('—');
  await expect(workersTotal).toHaveCount(0);
});
