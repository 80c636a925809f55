// A job with 2000 events opens in full and keeps taking new events live: old
// rows are not rebuilt, their open toggles stay open, and the page answers.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, parkedWorker, serviceInsert } from './support/data';
import { insertEvents, mixedEvent } from './support/events';

test('a job with 2000 events opens and stays responsive while events keep arriving', async ({ page }) => {
  test.setTimeout(120_000);
  const user = await createUser();
  const worker = await parkedWorker({ status: 'busy', last_heartbeat_at: new Date().toISOString() });
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Long run', status: 'running', worker_id: worker.id, started_at: new Date().toISOString() }));
  await insertEvents(job.id, 2000);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, `/jobs/${job.id}`);

  const rows = page.locator('#job-timeline .mr-timeline-row');
  // 2000 events, 200 of them results folded into their calls.
  await expect(rows).toHaveCount(1800, { timeout: 30_000 });
  await expect(page.locator('#job-timeline .mr-timeline-root')).toHaveAttribute('aria-live', 'polite');

  // Mark an old row's element and open one of its toggles.
  const old = rows.nth(2);
  await old.evaluate((el) => ((el as unknown as { __mark: number }).__mark = 7));
  const toggle = old.locator('.mr-tl__details button').first();
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-expanded', 'true');

  for (let i = 0; i < 20; i += 1) {
    await serviceInsert('job_events', mixedEvent(job.id, 2000 + (i % 2 ? 7 : 0) + i * 10));
  }
  await expect(rows).toHaveCount(1820, { timeout: 30_000 });
  expect(await old.evaluate((el) => (el as unknown as { __mark?: number }).__mark)).toBe(7);
  await expect(toggle).toHaveAttribute('aria-expanded', 'true');
  await expect(page.locator('#job-timeline .mr-tl__pulse')).toHaveCount(1);
  await expect(rows.last().locator('.mr-tl__pulse')).toHaveCount(1);

  // Still answering: another toggle opens at once.
  const thought = page.locator('#job-timeline .mr-tl__thought + .mr-tl__toggle').first();
  await thought.click();
  await expect(thought).toHaveText('Show less');
});
