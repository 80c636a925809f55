// Live views do not lose rows: changes made while the connection was down show
// once it is back, a channel opened again before the old one has left still
// delivers, reads that failed while the backend was unreachable are read again
// once it answers, and live updates go on after the first access token expired.
import type { ChildProcess } from 'node:child_process';
import { expect, test } from '@playwright/test';
import { backend, createUser } from './support/backend';
import { fillSignIn, signIn, signOutThroughMenu, startSignedIn, storeBeforeLoad } from './support/app';
import { expectRowStatus, jobRow, parkedWorker, routeRealtime, serviceInsert, serviceUpdate } from './support/data';
import { shortTokenPort } from './support/env';
import { backendServer, stop, waitFor } from './support/processes';

test('a job created while the connection is cut appears after it reconnects', async ({ page }) => {
  const user = await createUser();
  const parked = await parkedWorker();
  const [waiting] = await serviceInsert<{ id: string }>(
    'jobs',
    jobRow(user.id, { title: 'Waiting', status: 'queued', target_worker_id: parked.id }),
  );
  const link = await routeRealtime(page);
  await startSignedIn(page, user, '/jobs');
  const topic = `corvane:user:${user.id}`;
  await expect.poll(() => link.joins(topic)).toBe(1);
  await expectRowStatus(page, waiting.id, 'queued');

  link.cut();
  const [created] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Made while offline' }));
  await serviceUpdate('jobs', `id=eq.${waiting.id}`, { status: 'failed' });
  // Nothing can arrive while the connection is down.
  await page.waitForTimeout(1500);
  await expect(page.locator(`#job-row-${created.id}`)).toHaveCount(0);
  await expectRowStatus(page, waiting.id, 'queued', 1000);

  link.restore();
  await expect.poll(() => link.joins(topic), { timeout: 30_000 }).toBe(2);
  await expect(page.locator(`#job-row-${created.id}`)).toBeVisible();
  await expectRowStatus(page, waiting.id, 'failed');
  // And the channel is live again.
  const [later] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Made after reconnecting' }));
  await expect(page.locator(`#job-row-${later.id}`)).toBeVisible();
  await expect(page.locator('#jobs-list tbody tr').first()).toHaveAttribute('id', `job-row-${later.id}`);
});

test('the frame opened again before its old channel has left still receives live changes', async ({ page }) => {
  const user = await createUser();
  // The server's answer to leaving a channel comes late: the old channel is
  // still leaving when the frame subscribes again.
  const link = await routeRealtime(page, { holdLeaveRepliesMs: 2500 });
  await startSignedIn(page, user, '/jobs');
  const topic = `corvane:user:${user.id}`;
  await expect.poll(() => link.joins(topic)).toBe(1);

  // Out and straight back in, in the same page: the frame unmounts and mounts again.
  let loads = 0;
  page.on('load', () => (loads += 1));
  await signOutThroughMenu(page);
  await fillSignIn(page, user.email, user.password);
  await page.locator('#auth-submit-btn').click();
  await expect(page.locator('#dash-recent')).toBeVisible();
  await expect.poll(() => link.joins(topic), { timeout: 15_000 }).toBe(2);
  expect(loads).toBe(0);

  const [created] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'After the remount' }));
  await expect(page.locator(`#job-row-${created.id}`)).toBeVisible();
  await serviceUpdate('jobs', `id=eq.${created.id}`, { status: 'failed' });
  await expectRowStatus(page, created.id, 'failed');
});

test('reads that failed while the backend was unreachable are read again once it answers', async ({ page }) => {
  const user = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Reviewed', builtin_agent: 'quillon' }));
  // The page starts while nothing reaches the backend.
  const link = await routeRealtime(page);
  link.cut();
  let down = true;
  const agentReads: string[] = [];
  await page.route('**/rest/v1/**', (route) => {
    if (!down) return route.fallback();
    if (new URL(route.request().url()).pathname === '/rest/v1/builtin_agents') agentReads.push(route.request().url());
    return route.abort('connectionrefused');
  });
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/jobs');
  await expect(page.locator('#jobs-list-error')).toBeVisible();
  // The agents' read has failed for good (its one retry included).
  await expect.poll(() => agentReads.length).toBe(2);

  // The backend is reachable again: the connection comes back, and with it what failed.
  down = false;
  link.restore();
  const row = page.locator(`#job-row-${job.id}`);
  await expect(row).toBeVisible({ timeout: 30_000 });
  await expect(row.locator('td:nth-of-type(2)')).toHaveText('Quillon review');
  await expect(row.locator('.mr-table__sub')).toHaveText('Reviews drawings, models and notes and lists missing dimensions and tolerances.');
});

test.describe('with access tokens that live 40 seconds', () => {
  // A second server on the stack's database hands out the page's tokens (its
  // sign-in and every renewal); everything else goes to the stack's server,
  // which closes a realtime channel whose token has expired.
  const TOKEN_SECONDS = 40;
  const shortUrl = `http://127.0.0.1:${shortTokenPort}`;
  let server: ChildProcess | undefined;
  test.beforeAll(async () => {
    server = backendServer(shortTokenPort, { CORVANE_JWT_EXPIRY: String(TOKEN_SECONDS) }, 'short-token-server.log');
    await waitFor(`${shortUrl}/health`, 'the short-token backend server', server);
  });
  test.afterAll(() => stop(server));

  const expiryOf = (token: string) => (JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString()) as { exp: number }).exp;

  test('live changes still arrive after the token the channel joined with has expired', async ({ page }) => {
    test.setTimeout(180_000);
    const user = await createUser();
    await page.route(`${backend.url}/auth/v1/token?*`, (route) =>
      route.continue({ url: route.request().url().replace(backend.url, shortUrl) }),
    );
    const link = await routeRealtime(page);
    await storeBeforeLoad(page, { 'corvane-locale': 'en' });
    await signIn(page, user);
    await page.goto('/#/jobs');
    const topic = `corvane:user:${user.id}`;
    await expect.poll(() => link.joins(topic)).toBe(1);
    const joinedWith = link.tokens().find((t) => t.event === 'phx_join')!.token;
    const expiry = expiryOf(joinedWith) * 1000;
    expect(expiry - Date.now()).toBeLessThanOrEqual(TOKEN_SECONDS * 1000);

    // The renewed token reaches the connection before the first one expires ...
    await expect
      .poll(() => link.tokens().some((t) => t.event === 'access_token' && expiryOf(t.token) * 1000 > expiry), { timeout: 90_000 })
      .toBe(true);
    // ... so once it has expired, the channel still delivers.
    await expect.poll(() => Date.now() > expiry + 1000, { timeout: 90_000 }).toBe(true);
    const [created] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'After the first expiry' }));
    await expect(page.locator(`#job-row-${created.id}`)).toBeVisible();
    expect(link.errors()).toEqual([]);
    expect(link.joins(topic)).toBe(1);
  });
});
