// The dashboard and the job list before their read of jobs has answered, and when
// the backend refuses it: a loading state, then the error with a retry; never the
// empty state or zero counts.
import { expect, test, type Page } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert } from './support/data';

const JOBS_READ = '**/rest/v1/jobs?**';

async function refuseJobsRead(page: Page) {
  await page.route(JOBS_READ, (route) =>
    route.fulfill({
      status: 403,
      contentType: 'application/json',
      body: JSON.stringify({ code: '42501', message: 'permission denied for table jobs', details: null, hint: null }),
    }),
  );
}

test('a refused read shows its error and a retry on both screens, not an empty list', async ({ page }, testInfo) => {
  const user = await createUser();
  await serviceInsert('jobs', [jobRow(user.id, { status: 'failed', title: 'Kept job' })]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await refuseJobsRead(page);

  await startSignedIn(page, user, '/');
  await expect(page.locator('#dash-recent-error ix-message-bar')).toContainText('permission denied for table jobs');
  await expect(page.locator('#dash-recent ix-empty-state')).toHaveCount(0);
  await expect(page.locator('#dash-view-all')).toHaveCount(0);
  for (const id of ['kpi-active', 'kpi-succeeded', 'kpi-failed']) {
    await expect(page.locator(`#${id} .mr-kpi__value`)).toHaveText('—');
    await expect(page.locator(`#${id} .mr-kpi__caption`)).toHaveText('Something went wrong');
  }
  await page.unroute(JOBS_READ);
  await page.locator('#dash-recent-error-retry').click();
  await expect(page.locator('#dash-recent tbody tr')).toHaveCount(1);
  await expect(page.locator('#kpi-failed .mr-kpi__value')).toHaveText('1');

  await refuseJobsRead(page);
  await page.goto('/#/jobs');
  await page.reload();
  await expect(page.locator('#jobs-list-error ix-message-bar')).toContainText('permission denied for table jobs');
  await page.screenshot({ path: testInfo.outputPath('jobs-read-refused.png') });
  await expect(page.locator('#jobs-list ix-empty-state')).toHaveCount(0);
  await expect(page.locator('#jobs-filter-all')).toHaveText('All (—)');
  await expect(page.locator('#jobs-list ix-typography')).toHaveText('All (—)');
  await page.unroute(JOBS_READ);
  await page.locator('#jobs-list-error-retry').click();
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(1);
  await expect(page.locator('#jobs-filter-all')).toHaveText('All (1)');
});

test('while the first read runs, both screens show the loading state', async ({ page }) => {
  const user = await createUser();
  await serviceInsert('jobs', [jobRow(user.id, { status: 'succeeded', title: 'Slow job' })]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  let release = () => {};
  const held = new Promise<void>((resolve) => {
    release = resolve;
  });
  await page.route(JOBS_READ, async (route) => {
    await held;
    await route.continue();
  });

  await startSignedIn(page, user, '/');
  await expect(page.locator('#dash-recent-loading')).toContainText('Loading');
  await expect(page.locator('#kpi-succeeded .mr-kpi__value')).toHaveText('—');
  await expect(page.locator('#dash-recent ix-empty-state')).toHaveCount(0);
  await page.locator('#dash-view-all').waitFor({ state: 'detached' });
  await page.goto('/#/jobs');
  await expect(page.locator('#jobs-list-loading')).toContainText('Loading');
  await expect(page.locator('#jobs-list ix-empty-state')).toHaveCount(0);
  release();
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(1);
  await expect(page.locator('#jobs-list-loading')).toHaveCount(0);
  await expect(page.locator('#jobs-filter-succeeded')).toHaveText('Succeeded (1)');
});
