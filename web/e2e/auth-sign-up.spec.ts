import { expect, test, type Page } from '@playwright/test';
import {
  backend,
  confirmUser,
  createInvitation,
  findUser,
  getInvitation,
  uniqueEmail,
  useInvitation,
} from './support/backend';
import { FRAME_OUTLET, expectOwnText, field, storeBeforeLoad } from './support/app';

test.beforeEach(async ({ page }) => {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
});

async function openSignUp(page: Page) {
  await page.goto('/');
  await page.locator('#auth-to-sign-up').click();
  await expect(page.locator('#auth-invite-code')).toBeVisible();
}

async function fillSignUp(page: Page, values: { code: string; name?: string; email: string; password: string }) {
  await field(page, 'auth-invite-code').fill(values.code);
  if (values.name !== undefined) await field(page, 'auth-display-name').fill(values.name);
  await field(page, 'auth-email').fill(values.email);
  await field(page, 'auth-password').fill(values.password);
}

const alarm = (page: Page) => page.locator('.mr-auth__error');
const success = (page: Page) => page.locator('.mr-auth__success');

test('a new user signs up with a code typed in lower case with spaces and lands in the application', async ({ page }) => {
  const invitation = await createInvitation({ maxUses: 2 });
  const email = uniqueEmail('signup');
  await openSignUp(page);
  await fillSignUp(page, { code: `  ${invitation.code.toLowerCase()}  `, name: '  Ada Lovelace ', email, password: 'correct horse' });
  await page.locator('#auth-submit-btn').click();

  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect((await getInvitation(invitation.code)).uses).toBe(1);
  const user = await findUser(email);
  expect(user?.user_metadata).toMatchObject({ display_name: 'Ada Lovelace', invite_code: invitation.code });
  // The new profile row holds the name too: the settings show what the header shows.
  await page.goto('/#/settings');
  await expect(page.locator('#settings-display-name-input input')).toHaveValue('Ada Lovelace');
  await expect(page.locator('#header-avatar')).toHaveJSProperty('username', 'Ada Lovelace');
});

test('a blank display name is left out of the new account', async ({ page }) => {
  const invitation = await createInvitation();
  const email = uniqueEmail('noname');
  await openSignUp(page);
  await fillSignUp(page, { code: invitation.code, name: '   ', email, password: 'correct horse' });
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
  expect((await findUser(email))?.user_metadata).not.toHaveProperty('display_name');
});

test('an invalid code is refused before any account is made', async ({ page }) => {
  // A code used up by somebody else, then one that never existed.
  const used = await createInvitation({ maxUses: 1 });
  await useInvitation(used.code);
  await openSignUp(page);
  for (const code of [used.code, 'ZZZZZZZZZZ']) {
    const email = uniqueEmail('refused');
    await fillSignUp(page, { code, email, password: 'correct horse' });
    await page.locator('#auth-submit-btn').click();
    await expectOwnText(alarm(page), 'This invitation code is invalid, expired or used up. Ask an administrator for a new one.');
    expect(await findUser(email)).toBeNull();
  }
  expect((await getInvitation(used.code)).uses).toBe(1);

  // Switching to sign-in clears the error.
  await page.locator('#auth-to-sign-in').click();
  await expect(alarm(page)).toHaveCount(0);
});

test('an empty code does nothing at all in sign-up mode', async ({ page }) => {
  const checks: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/rpc/invitation_valid') || request.url().includes('/auth/v1/signup')) checks.push(request.url());
  });
  await openSignUp(page);
  await fillSignUp(page, { code: '   ', email: uniqueEmail(), password: 'correct horse' });
  await page.locator('#auth-submit-btn').click();
  await page.waitForTimeout(500);
  expect(checks).toEqual([]);
  await expect(alarm(page)).toHaveCount(0);
  await expect(page.locator('#auth-invite-code')).toBeVisible();
});

test('a sign-up the backend refuses shows its reason', async ({ page }) => {
  const invitation = await createInvitation();
  await openSignUp(page);
  await fillSignUp(page, { code: invitation.code, email: uniqueEmail('short'), password: 'abc' });
  await page.locator('#auth-submit-btn').click();
  await expectOwnText(alarm(page), 'Sign-up failed; check that the invitation code is still valid (Password should be at least 6 characters.)');
  expect((await getInvitation(invitation.code)).uses).toBe(0);
});

test('when the backend wants the address confirmed, the user is told and can sign in afterwards', async ({ page }) => {
  // This backend server (same database) answers sign-ups without a session.
  await page.route(`${backend.url}/auth/v1/signup**`, (route) =>
    route.continue({ url: route.request().url().replace(backend.url, backend.confirmingUrl) }),
  );
  const invitation = await createInvitation();
  const email = uniqueEmail('confirm');
  await openSignUp(page);
  await fillSignUp(page, { code: invitation.code.toLowerCase(), name: 'Grace', email, password: 'correct horse' });
  await page.locator('#auth-submit-btn').click();

  await expectOwnText(success(page), 'Account created. Please confirm your email, then sign in.');
  await expect(page.locator('#auth-invite-code')).toHaveCount(0);
  await expect(page.locator('#auth-to-sign-up')).toBeVisible();
  await expect(field(page, 'auth-email')).toHaveValue(email);
  await expect(field(page, 'auth-password')).toHaveValue('correct horse');

  // Switching modes keeps the success text.
  await page.locator('#auth-to-sign-up').click();
  await page.locator('#auth-to-sign-in').click();
  await expect(success(page)).toBeVisible();

  // Not confirmed yet: the backend says so.
  await page.locator('#auth-submit-btn').click();
  await expectOwnText(alarm(page), 'Email not confirmed');
  await expect(success(page)).toHaveCount(0);

  const user = await findUser(email);
  await confirmUser(user!.id);
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator(FRAME_OUTLET).first()).toBeVisible();
});
