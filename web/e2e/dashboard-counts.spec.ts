// The dashboard's four tiles count what is loaded, with the offline rule for
// workers, and follow worker changes live.
import { expect, test, type Page } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, parkedWorker, serviceInsert, serviceUpdate, textOf } from './support/data';

const tile = async (page: Page, id: string) => ({
  value: await textOf(page, `#${id} .mr-kpi__value`),
  caption: await textOf(page, `#${id} .mr-kpi__caption`),
  tone: ((await page.locator(`#${id}`).getAttribute('class')) ?? '').match(/mr-kpi--(\w+)/)?.[1],
});

test('active jobs: running counts claimed ones, queued is the rest; the tile opens the filtered list', async ({ page }) => {
  const user = await createUser();
  const parked = await parkedWorker();
  const rows = [
    ...['running', 'running', 'claimed'].map((status) => jobRow(user.id, { status })),
    ...Array.from({ length: 4 }, () => jobRow(user.id, { status: 'queued', target_worker_id: parked.id })),
    jobRow(user.id, { status: 'draft' }),
    jobRow(user.id, { status: 'cancelled' }),
  ];
  await serviceInsert('jobs', rows);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/');
  await expect(page.locator('#kpi-active .mr-kpi__value')).toHaveText('7');
  expect(await tile(page, 'kpi-active')).toEqual({ value: '7', caption: '3 running · 4 queued', tone: 'primary' });
  expect(await tile(page, 'kpi-failed')).toEqual({ value: '0', caption: 'No failed jobs', tone: 'neutral' });
  expect(await tile(page, 'kpi-succeeded')).toEqual({ value: '0', caption: 'All time', tone: 'success' });
  // Eight most recent jobs, and "View all" with the loaded count.
  await expect(page.locator('#dash-recent tbody tr')).toHaveCount(8);
  await expect(page.locator('#dash-view-all')).toHaveText(/^View all \(9\)/);

  await page.locator('#kpi-active').click();
  await expect(page).toHaveURL(/#\/jobs\?filter=active$/);
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(7);
  await page.goBack();
  await page.locator('#kpi-workers').click();
  await expect(page).toHaveURL(/#\/workers$/);
});

test('only the newest 500 jobs are counted', async ({ page }) => {
  const user = await createUser();
  const now = Date.now();
  // One failed job, older than 500 succeeded ones: it is not among the loaded rows.
  const rows = [
    jobRow(user.id, { status: 'failed', title: 'Oldest', created_at: new Date(now - 3_600_000).toISOString() }),
    ...Array.from({ length: 500 }, (_, i) =>
      jobRow(user.id, { status: 'succeeded', title: `Job ${i}`, created_at: new Date(now - 1_000_000 + i * 1000).toISOString() }),
    ),
  ];
  await serviceInsert('jobs', rows);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/');
  await expect(page.locator('#kpi-succeeded .mr-kpi__value')).toHaveText('500');
  expect(await tile(page, 'kpi-failed')).toEqual({ value: '0', caption: 'No failed jobs', tone: 'neutral' });
  await expect(page.locator('#dash-view-all')).toHaveText(/^View all \(500\)/);
  await expect(page.locator('#dash-recent tbody tr').first()).toContainText('Job 499');

  // A failure that arrives live is counted, and the tile turns to alarm.
  const [fresh] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { status: 'running', title: 'Fresh' }));
  await expect(page.locator('#kpi-active .mr-kpi__value')).toHaveText('1');
  await serviceUpdate('jobs', `id=eq.${fresh.id}`, { status: 'failed' });
  await expect(page.locator('#kpi-failed .mr-kpi__value')).toHaveText('1');
  expect(await tile(page, 'kpi-failed')).toEqual({ value: '1', caption: 'Open to see what went wrong', tone: 'alarm' });
});

test('workers: a heartbeat older than 90 s is offline whatever the row says; new workers count live', async ({ page }) => {
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/');
  const workersTile = page.locator('#kpi-workers .mr-kpi__value');
  // Wait for the workers: the demo data has some (a dash while they load).
  await expect(workersTile).toHaveText(/^\d+ \/ [1-9]\d*$/);
  const [online, total] = (await textOf(page, '#kpi-workers .mr-kpi__value')).split('/').map((n) => Number(n.trim()));
  const idleBefore = Number((await textOf(page, '#kpi-workers .mr-kpi__caption')).match(/\d+/)?.[0] ?? 0);

  await parkedWorker({ status: 'idle', last_heartbeat_at: new Date(Date.now() - 120_000).toISOString() });
  await expect(workersTile).toHaveText(`${online} / ${total + 1}`);

  const fresh = await parkedWorker({ status: 'idle', last_heartbeat_at: new Date().toISOString() });
  await expect(workersTile).toHaveText(`${online + 1} / ${total + 2}`);
  await expect(page.locator('#kpi-workers .mr-kpi__caption')).toHaveText(`${idleBefore + 1} idle`);

  await serviceUpdate('workers', `id=eq.${fresh.id}`, { status: 'busy' });
  await expect(page.locator('#kpi-workers .mr-kpi__caption')).toHaveText(`${idleBefore} idle`);
  await serviceUpdate('workers', `id=eq.${fresh.id}`, { status: 'offline' });
  await expect(workersTile).toHaveText(`${online} / ${total + 2}`);
});
