// Live views do not lose rows: changes made while the connection was down show
// once it is back, a channel opened again before the old one has left still
// delivers, and reads that failed while the backend was unreachable are read
// again once it answers.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { fillSignIn, signOutThroughMenu, startSignedIn, storeBeforeLoad } from './support/app';
import { expectRowStatus, jobRow, parkedWorker, routeRealtime, serviceInsert, serviceUpdate } from './support/data';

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
