// The settings page: language and theme, the download card in a browser, the display
// name, the facts about the app, and the invitation codes of administrators.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page, type Route } from '@playwright/test';
import { createInvitation, createUser, serviceCall, useInvitation, type TestUser } from './support/backend';
import { field, startSignedIn, storeBeforeLoad } from './support/app';
import { backendUrl, webRoot } from './support/env';
import { installStandInShell, standInCalls } from './support/standInShell';
import { status } from '../desktop/updates/sampleStatus';
import type { Invitation as InvitationRow } from '../data/types';

async function openSettings(page: Page, user: TestUser): Promise<void> {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/settings');
  await expect(page.locator('#settings-about')).toBeVisible();
}

/** Picks an item of one of the design system's selects the way a user does. */
async function choose(page: Page, selectId: string, value: string): Promise<void> {
  await page.locator(`#${selectId} input`).click();
  await page.locator(`#${selectId} ix-select-item[value="${value}"]`).click();
}

const invitationsOf = (code: string) =>
  serviceCall<InvitationRow[]>(`/rest/v1/invitations?code=eq.${encodeURIComponent(code)}&select=*`);

test('a user: cards in order, no invitations and no request for them, the browser download card, the facts', async ({ page }) => {
  const invitationRequests: string[] = [];
  const shellModules: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/rest/v1/invitations')) invitationRequests.push(r.url());
    // The shell's own modules are never loaded in a browser.
    if (/\/assets\/(window|path|fs|dialog|opener|pdfShell)-[^/]*\.js$/.test(r.url())) shellModules.push(r.url());
  });
  const user = await createUser();
  await openSettings(page, user);
  const ids = await page.locator('.mr-settings > ix-card').evaluateAll((cards) => cards.map((c) => c.id));
  expect(ids.filter((id) => id !== 'settings-updates')).toEqual([
    'settings-appearance',
    'settings-downloads',
    'settings-account',
    'settings-about',
  ]);
  await expect(page.locator('#settings-invitations')).toHaveCount(0);
  await expect(page.locator('#settings-downloads')).toContainText(
    'When running in a browser, the browser decides where downloads go.',
  );
  await expect(page.locator('#settings-download-choose')).toHaveCount(0);
  await expect(page.locator('#settings-email')).toHaveText(user.email);
  const about = page.locator('#settings-about ix-key-value');
  await expect(about).toHaveCount(4);
  await expect(about.nth(0)).toHaveJSProperty('value', 'v0.2.1');
  await expect(about.nth(1)).toHaveJSProperty('value', new URL(backendUrl).host);
  await expect(about.nth(2)).toHaveJSProperty('value', 'ACP v1');
  // The design system as installed when the page was built, not a version written down somewhere.
  const ix = JSON.parse(readFileSync(join(webRoot, 'node_modules/@siemens/ix/package.json'), 'utf8')) as { version: string };
  await expect(about.nth(3)).toHaveJSProperty('value', `Siemens iX ${ix.version}`);
  // A striped list with its labels on the left.
  await expect(page.locator('#settings-about ix-key-value-list')).toHaveJSProperty('striped', true);
  expect(await about.evaluateAll((rows) => rows.map((r) => (r as HTMLElement & { labelPosition: string }).labelPosition))).toEqual([
    'left',
    'left',
    'left',
    'left',
  ]);
  await page.locator('#settings-about').screenshot({ path: test.info().outputPath('about.png') });
  await page.waitForTimeout(500);
  expect(invitationRequests).toEqual([]);
  expect(shellModules).toEqual([]);
});

test('the display name: typed, blanks keep save disabled, saved and shown in the header', async ({ page }) => {
  const user = await createUser({ displayName: 'Sign-up Name' });
  await openSettings(page, user);
  const input = field(page, 'settings-display-name-input');
  const save = page.locator('#settings-save-btn');
  // No profile name yet: the field is empty although the header shows the sign-up name.
  await expect(input).toHaveValue('');
  await expect(page.locator('#header-avatar')).toHaveJSProperty('username', 'Sign-up Name');
  await expect(save).toHaveJSProperty('disabled', true);
  await input.fill('   ');
  await expect(save).toHaveJSProperty('disabled', true);
  await input.fill('  Alice Example ');
  await expect(save).toHaveJSProperty('disabled', false);
  await input.press('Enter');
  await expect(page.locator('ix-toast').filter({ hasText: 'Saved' })).toBeVisible();
  await expect(page.locator('#header-avatar')).toHaveJSProperty('username', 'Alice Example');
  const [profile] = await serviceCall<{ display_name: string }[]>(`/rest/v1/profiles?id=eq.${user.id}&select=*`);
  expect(profile.display_name).toBe('Alice Example');
  await page.reload();
  await expect(field(page, 'settings-display-name-input')).toHaveValue('Alice Example');
});

test('the display name and the language save apart: busy state, outcome and error each their own', async ({ page }) => {
  const user = await createUser();
  await openSettings(page, user);
  // Profile writes wait here until the test lets each one go on or fail.
  const held: { body: string; route: Route }[] = [];
  await page.route(
    (url) => url.pathname.endsWith('/rest/v1/profiles'),
    (route) => (route.request().method() === 'PATCH' ? void held.push({ body: route.request().postData() ?? '', route }) : route.continue()),
  );
  const nextWrite = async (key: 'locale' | 'display_name') => {
    await expect.poll(() => held.findIndex((h) => h.body.includes(`"${key}"`))).toBeGreaterThanOrEqual(0);
    return held.splice(held.findIndex((h) => h.body.includes(`"${key}"`)), 1)[0].route;
  };
  const failWith = (message: string) => ({ status: 400, contentType: 'application/json', body: JSON.stringify({ code: '22000', message }) });
  const input = field(page, 'settings-display-name-input');
  const save = page.locator('#settings-save-btn');
  const toasts = page.locator('ix-toast');

  await input.fill('Alice Example');
  // A language change alone leaves the display-name button as it was.
  await choose(page, 'settings-lang-select', 'zh-CN');
  const localeWrite = await nextWrite('locale');
  await expect(save).toHaveJSProperty('loading', false);
  await expect(save).toHaveJSProperty('disabled', false);

  // A name save that runs while the language changes keeps its own outcome.
  await save.click();
  const nameWrite = await nextWrite('display_name');
  await expect(save).toHaveJSProperty('loading', true);
  await choose(page, 'settings-lang-select', 'en');
  const secondLocale = await nextWrite('locale');
  await localeWrite.fulfill(failWith('locale refused'));
  await secondLocale.continue();
  await nameWrite.continue();
  await expect(toasts.filter({ hasText: /Saved|已保存/ })).toHaveCount(1);
  await expect(save).toHaveJSProperty('loading', false);
  // A failed language write says nothing.
  await expect(toasts.filter({ hasText: 'locale refused' })).toHaveCount(0);

  // A failing save shows its error.
  await input.fill('Alice Other');
  await save.click();
  await (await nextWrite('display_name')).fulfill(failWith('name refused'));
  await expect(toasts.filter({ hasText: 'name refused' })).toBeVisible();
  await expect(save).toHaveJSProperty('loading', false);
  await expect(input).toHaveValue('Alice Other');
});

test('language and theme change from the page; the language is written to the profile', async ({ page }) => {
  const user = await createUser();
  await openSettings(page, user);
  await expect(page.locator('#settings-lang-select')).toHaveJSProperty('value', 'en');
  await choose(page, 'settings-lang-select', 'zh-CN');
  await expect(page.locator('html')).toHaveAttribute('lang', 'zh-CN');
  await expect(page.locator('#settings-account ix-card-title')).toHaveText('账号');
  expect(await page.evaluate(() => localStorage.getItem('corvane-locale'))).toBe('zh-CN');
  await expect
    .poll(async () => (await serviceCall<{ locale: string }[]>(`/rest/v1/profiles?id=eq.${user.id}&select=locale`))[0]?.locale)
    .toBe('zh-CN');

  await choose(page, 'settings-theme-select', 'light');
  await expect(page.locator('html')).toHaveAttribute('data-corvane-scheme', 'light');
  expect(await page.evaluate(() => localStorage.getItem('corvane-theme'))).toBe('"light"');
});

test('an administrator creates, copies and revokes invitation codes', async ({ page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const admin = await createUser({ admin: true });
  await openSettings(page, admin);
  const panel = page.locator('#settings-invitations');
  await expect(panel).toBeVisible();

  // 250 pasted characters keep their first 200; 5 uses, 30 days.
  await field(page, 'invite-note').fill(`QA ${'n'.repeat(247)}`);
  await expect(field(page, 'invite-note')).toHaveValue(`QA ${'n'.repeat(197)}`);
  await choose(page, 'invite-uses', '5');
  await choose(page, 'invite-validity', '30');
  const before = Date.now();
  await page.locator('#invite-create').click();
  const copiedToast = page.locator('ix-toast').filter({ hasText: 'Copied invitation code' });
  await expect(copiedToast).toBeVisible();
  const code = (await page.evaluate(() => navigator.clipboard.readText())).trim();
  expect(code).toMatch(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$/);
  await expect(field(page, 'invite-note')).toHaveValue('');
  const [row] = await invitationsOf(code);
  expect(row.note).toBe(`QA ${'n'.repeat(197)}`);
  expect(row.max_uses).toBe(5);
  const expires = Date.parse(row.expires_at!) - Date.parse(row.created_at);
  expect(Math.abs(expires - 30 * 86_400_000)).toBeLessThan(Date.now() - before + 5000);

  const line = page.locator(`#invite-list tr[data-code="${code}"]`);
  await expect(line).toBeVisible();
  await expect(line).not.toHaveClass(/mr-invite--muted/);
  await expect(line.locator('ix-pill')).toHaveText('Active');

  // A blank note and no expiry: both stored as null.
  await field(page, 'invite-note').fill('   ');
  await choose(page, 'invite-validity', 'never');
  await page.locator('#invite-create').click();
  await expect(copiedToast).toHaveCount(2);
  const second = (await page.evaluate(() => navigator.clipboard.readText())).trim();
  expect(second).not.toBe(code);
  const [plain] = await invitationsOf(second);
  expect(plain.note).toBeNull();
  expect(plain.expires_at).toBeNull();
  await expect(page.locator(`#invite-list tr[data-code="${second}"]`)).toContainText('No expiry');
  // Newest first (codes other tests make meanwhile may stand above both).
  await expect
    .poll(async () => {
      const codes = await page.locator('#invite-list tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-code')));
      return codes.indexOf(second) >= 0 && codes.indexOf(second) < codes.indexOf(code);
    })
    .toBe(true);

  // Copy from the row.
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await line.getByRole('button', { name: `Copy ${code}` }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(code);

  // Revoke: the row stays, muted, with its revoke button hidden and out of the keyboard order.
  await line.getByRole('button', { name: `Revoke ${code}` }).click();
  await expect(line.locator('ix-pill')).toHaveText('Revoked');
  await expect(line).toHaveClass(/mr-invite--muted/);
  const revoke = line.locator('.mr-invite__revoke');
  await expect(revoke).toBeHidden();
  await expect(revoke).toHaveAttribute('aria-hidden', 'true');
  await expect(line.locator('.mr-invite__copy')).toBeVisible();
  expect((await invitationsOf(code))[0].revoked_at).not.toBeNull();

  // A new user signs up with the fresh code; the list shows the use once read again.
  await useInvitation(second);
  await page.reload();
  await expect(page.locator(`#invite-list tr[data-code="${second}"]`)).toContainText('1 / 5');
  await page.screenshot({ path: test.info().outputPath('invitations.png'), fullPage: true });
});

test('invitations without a clipboard: the note holds what is kept, creating and copying report the failure; the form and table layout', async ({ page }) => {
  // A plain-http page from a network address has no clipboard interface.
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => undefined }));
  const admin = await createUser({ admin: true });
  await openSettings(page, admin);
  const note = field(page, 'invite-note');
  const errors = page.locator('ix-toast').filter({ hasText: 'The clipboard is not available on this page.' });

  // Typed past the limit, the field keeps showing what is kept.
  // Read at once: a later render of the form could put the kept text back and hide the fault.
  await note.pressSequentially(`Typed ${'t'.repeat(199)}`);
  expect(await note.inputValue()).toBe(`Typed ${'t'.repeat(194)}`);

  await page.locator('#invite-create').click();
  await expect(errors).toHaveCount(1);
  // The code this administrator made (other tests make codes at the same time): its note is
  // what the field kept, and the table lists it.
  const made = await serviceCall<InvitationRow[]>(`/rest/v1/invitations?created_by=eq.${admin.id}&select=*`);
  expect(made.map((i) => i.note)).toEqual([`Typed ${'t'.repeat(194)}`]);
  const code = made[0].code;
  const row = page.locator(`#invite-list tbody tr[data-code="${code}"]`);
  await expect(row).toBeVisible();
  await row.getByRole('button', { name: `Copy ${code}` }).click();
  await expect(errors).toHaveCount(2);

  // A write the browser refuses shows its own error.
  await page.evaluate(() =>
    Object.defineProperty(Navigator.prototype, 'clipboard', {
      configurable: true,
      get: () => ({ writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) }),
    }),
  );
  await row.getByRole('button', { name: `Copy ${code}` }).click();
  await expect(page.locator('ix-toast').filter({ hasText: 'Write permission denied.' })).toBeVisible();

  // Layout: column widths, the form's margin, and each field a full-width column.
  const rem = 16;
  const widths = await page.locator('#invite-list thead th').evaluateAll((cells) => cells.map((c) => Math.round(c.getBoundingClientRect().width)));
  expect([widths[0], widths[2], widths[3], widths[4], widths[5]]).toEqual([8.5 * rem, 4.5 * rem, 8.5 * rem, 6 * rem, 5.5 * rem]);
  const form = await page.locator('.mr-invite-form').evaluate((el) => {
    const style = getComputedStyle(el);
    return { margin: style.margin, rowGap: style.rowGap, columnGap: style.columnGap };
  });
  expect(form).toEqual({ margin: '16px 0px', rowGap: '12px', columnGap: '16px' });
  const fields = await page.locator('.mr-invite-form__field').evaluateAll((list) =>
    list.map((el) => {
      const style = getComputedStyle(el);
      const control = el.firstElementChild!.getBoundingClientRect().width;
      return `${style.display} ${style.flexDirection} ${style.rowGap} ${Math.round(control) === Math.round(el.getBoundingClientRect().width)}`;
    }),
  );
  expect(fields).toEqual(Array(3).fill('flex column 4px true'));
  await page.locator('#settings-invitations').screenshot({ path: test.info().outputPath('invitations-layout.png') });
});

test('two revocations that overlap each report their own outcome', async ({ page }) => {
  const first = await createInvitation({ maxUses: 3 });
  const second = await createInvitation({ maxUses: 3 });
  const admin = await createUser({ admin: true });
  await openSettings(page, admin);
  // The first revocation waits until the second has been sent, then fails.
  let held: Route | undefined;
  await page.route(
    (url) => url.pathname.endsWith('/rest/v1/invitations') && url.search.includes(first.code),
    (route) => (route.request().method() === 'PATCH' ? void (held = route) : route.continue()),
  );
  const row = (code: string) => page.locator(`#invite-list tr[data-code="${code}"]`);
  await row(first.code).getByRole('button', { name: `Revoke ${first.code}` }).click();
  await expect.poll(() => held !== undefined).toBe(true);
  await row(second.code).getByRole('button', { name: `Revoke ${second.code}` }).click();
  await expect(row(second.code).locator('ix-pill')).toHaveText('Revoked');
  await held!.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ code: '22000', message: 'revocation refused' }) });
  await expect(page.locator('ix-toast').filter({ hasText: 'revocation refused' })).toBeVisible();
  await expect(row(first.code).locator('ix-pill')).toHaveText('Active');
});

test('inside the shell (a stand-in bridge): the download folder, choosing another, back to the default, always ask', async ({ page }) => {
  await page.addInitScript((global) => {
    const calls: unknown[] = [];
    Object.defineProperty(window, global, {
      value: {
        calls,
        async invoke(command: string, args: unknown) {
          calls.push([command, args]);
          if (command === 'path.download_dir') return '/home/u/Downloads';
          if (command === 'dialog.open') return '/home/u/Projects/out';
          if (command === 'window.is_maximized') return false;
          return null;
        },
        async listen() {
          return () => {};
        },
      },
    });
  }, '__CORVANE_BRIDGE__');
  const chunks: string[] = [];
  page.on('request', (r) => chunks.push(r.url()));
  const user = await createUser();
  await openSettings(page, user);
  await expect(page.locator('html')).toHaveAttribute('data-window-chrome', 'frameless');
  // Here the window module is loaded, on first use.
  await expect.poll(() => chunks.some((u) => /\/assets\/window-[^/]*\.js$/.test(u))).toBe(true);
  await expect(page.locator('.mr-window-controls button')).toHaveCount(3);
  const path = page.locator('#settings-download-dir');
  await expect(path).toHaveText('/home/u/Downloads');
  await expect(page.locator('#settings-download-reset')).toHaveCount(0);

  await page.locator('#settings-download-choose').click();
  await expect(path).toHaveText('/home/u/Projects/out');
  await expect(path).toHaveAttribute('title', '/home/u/Projects/out');
  expect(await page.evaluate(() => localStorage.getItem('corvane-download-dir'))).toBe('"/home/u/Projects/out"');
  const opened = await page.evaluate(
    (global) => (window as unknown as Record<string, { calls: [string, unknown][] }>)[global].calls.find((c) => c[0] === 'dialog.open'),
    '__CORVANE_BRIDGE__',
  );
  expect(opened?.[1]).toEqual({ directory: true, recursive: true, defaultPath: '/home/u/Downloads' });

  await page.locator('#settings-download-reset').click();
  await expect(path).toHaveText('/home/u/Downloads');
  expect(await page.evaluate(() => localStorage.getItem('corvane-download-dir'))).toBe('null');

  await page.locator('#settings-download-ask').click();
  await expect.poll(() => page.evaluate(() => localStorage.getItem('corvane-download-ask'))).toBe('true');
  await page.screenshot({ path: test.info().outputPath('downloads-in-shell.png') });
});

test('inside a shell that cannot verify updates (a stand-in bridge): the card says why, and a check downloads nothing', async ({ page }) => {
  await installStandInShell(page, {
    web_update_status: status({ cannotUpdate: 'no updater public key configured' }),
  });
  const bucketRequests: string[] = [];
  page.on('request', (r) => {
    if (r.url().includes('/app-updates/')) bucketRequests.push(r.url());
  });
  const user = await createUser();
  await openSettings(page, user);
  const card = page.locator('#settings-updates');
  await expect(card).toContainText('Checking or downloading updates failed: no updater public key configured');
  await card.locator('#settings-check-updates').click();
  await expect(card).toContainText('Last checked');
  await expect(card).not.toContainText('Not yet');
  await expect(card).not.toContainText('You are up to date.');
  expect(bucketRequests).toEqual([]);
  const commands = await standInCalls(page);
  expect(commands).toContain('web_update_status');
  expect(commands).not.toContain('app_update_check');
  expect(commands).not.toContain('web_update_install');
  await card.screenshot({ path: test.info().outputPath('updates-card-cannot-update.png') });
});
