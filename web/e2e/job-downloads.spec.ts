// Saving a job's files one by one from its detail page: downloads that overlap
// each report their own outcome.
import { expect, test, type Page, type Route } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert } from './support/data';
import { storeArtifact } from './support/artifacts';

/** Holds the storage read of one object until `release` answers it (passed on, or failed with a 500). */
async function holdDownload(page: Page, storagePath: string) {
  let held: Route | undefined;
  let arrived: () => void = () => {};
  const arrival = new Promise<void>((resolve) => (arrived = resolve));
  const name = storagePath.split('/').pop()!;
  await page.route(
    (url) => url.pathname.includes('/storage/v1/object/') && url.pathname.endsWith(name),
    (route) => {
      held = route;
      arrived();
    },
  );
  return {
    arrival,
    release: async (outcome: 'pass' | 'fail') => {
      await arrival;
      if (outcome === 'pass') await held!.continue();
      else await held!.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ statusCode: '500', error: 'Internal', message: 'storage broke down' }) });
    },
  };
}

test('overlapping downloads each report their own outcome, saved or failed', async ({ page }) => {
  const user = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Two files', status: 'succeeded', result_summary: 'Done.' }));
  const first = await storeArtifact(job.id, 'first.md', '# First\n');
  const second = await storeArtifact(job.id, 'second.md', '# Second\n');
  const third = await storeArtifact(job.id, 'third.md', '# Third\n');
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, `/jobs/${job.id}`);
  const toast = (text: string | RegExp) => page.locator('ix-toast', { hasText: text });

  // The first download is still running when the second starts and ends.
  const slow = await holdDownload(page, first.storage_path);
  await page.locator(`#download-${first.id}`).click();
  await slow.arrival;
  await page.locator(`#download-${second.id}`).click();
  await expect(toast('Saved to second.md')).toBeVisible();
  await slow.release('pass');
  await expect(toast('Saved to first.md')).toBeVisible();

  // An earlier download that fails while a later one runs shows its error and gets its button back.
  const failing = await holdDownload(page, third.storage_path);
  await page.locator(`#download-${third.id}`).click();
  await failing.arrival;
  await page.locator(`#download-${second.id}`).click();
  await failing.release('fail');
  await expect(toast('storage broke down')).toBeVisible();
  await expect(page.locator(`#download-${third.id}`)).toBeVisible();
});
