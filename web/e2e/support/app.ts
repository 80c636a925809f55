// Driving the page the way a user does, plus a quick way in for specs whose
// subject is not the sign-in itself.
import { expect, type Locator, type Page } from '@playwright/test';
import { passwordSession, type TestUser } from './backend';

/** The text input inside one of the design system's input fields. */
export function field(page: Page, id: string): Locator {
  return page.locator(`#${id} input`);
}

/** Where signed-in pages render; present on every page of the frame. */
export const FRAME_OUTLET = '#root .mr-page';

export async function fillSignIn(page: Page, email: string, password: string): Promise<void> {
  await field(page, 'auth-email').fill(email);
  await field(page, 'auth-password').fill(password);
}

/** Signs in through the sign-in form and waits for the application frame. */
export async function signIn(page: Page, user: Pick<TestUser, 'email' | 'password'>): Promise<void> {
  await page.goto('/');
  await fillSignIn(page, user.email, user.password);
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator('.mr-auth')).toBeHidden();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
}

/**
 * Starts the page already signed in: the session is stored where the backend
 * client keeps it before the page loads, as after an earlier visit.
 */
export async function startSignedIn(page: Page, user: Pick<TestUser, 'email' | 'password'>, path = '/'): Promise<void> {
  const session = await passwordSession(user);
  await storeBeforeLoad(page, { 'corvane-auth': JSON.stringify(session) });
  await page.goto(path === '/' ? '/' : `/#${path}`);
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
}

let seeding = 0;

/**
 * Stores values in the page's local storage before its scripts first run, as an
 * earlier visit would have left them. Only on the first load of the tab: later
 * reloads find whatever the page itself stored since.
 */
export async function storeBeforeLoad(page: Page, entries: Record<string, string>): Promise<void> {
  seeding += 1;
  await page.addInitScript(
    ([items, flag]) => {
      if (sessionStorage.getItem(flag)) return;
      sessionStorage.setItem(flag, '1');
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    },
    [entries, `e2e-seeded-${seeding}`] as const,
  );
}

/** Signs out the way a user does: the avatar's menu in the header, then its sign-out item. */
export async function signOutThroughMenu(page: Page): Promise<void> {
  const item = page.locator('#header-logout-item');
  if (!(await item.isVisible())) await page.locator('#header-avatar').click();
  await item.click();
}

/** Waits until a message bar (or any host element) carries exactly this text of its own, icons and buttons aside. */
export async function expectOwnText(locator: Locator, text: string): Promise<void> {
  await expect.poll(() => locator.evaluate((el) => el.textContent?.trim() ?? '').catch(() => null)).toBe(text);
}

/** Collects uncaught page errors; the application's error screen would follow one. */
export function pageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return errors;
}

/** Signs `user` in with the English interface and opens `path`. */
export async function openInEnglish(page: Page, user: Pick<TestUser, 'email' | 'password'>, path: string): Promise<void> {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, path);
}
