// The job detail page followed as a user does: a job from submission to its
// result, live; the actions with their confirmations; a job that cannot be read.
import { expect, test, type Page } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, parkedWorker, routeRealtime, serviceInsert, userApi } from './support/data';

async function openJob(page: Page, user: { email: string; password: string }, id: string) {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, `/jobs/${id}`);
}

/** The dialog's button with this text (the design system's message box has no ids). */
const dialogButton = (page: Page, text: string) => page.locator('ix-modal ix-button', { hasText: text });

test('a draft is submitted, its timeline grows live and the result opens by itself', async ({ page }) => {
  const user = await createUser();
  const api = await userApi(user);
  const draft = await api.insertJob({ title: 'Live detail', builtin_agent: 'quillon', instructions: '', options: { locale: 'en' }, priority: 1 });
  const id = draft.id as string;
  await openJob(page, user, id);

  await expect(page.locator('.mr-status--draft')).toBeVisible();
  await expect(page.locator('#job-tab-instructions')).toHaveCount(0);
  await expect(page.locator('#job-tab-result')).toHaveCount(0);
  await expect(page.locator('#job-timeline')).toContainText('No execution events yet');
  let loads = 0;
  page.on('load', () => (loads += 1));

  // Every number of rows the timeline shows from now on, seen from inside the page.
  await page.evaluate(() => {
    const seen: number[] = [];
    (window as unknown as { __rowCounts: number[] }).__rowCounts = seen;
    const look = () => {
      const n = document.querySelectorAll('#job-timeline .mr-timeline-row').length;
      if (seen[seen.length - 1] !== n) seen.push(n);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true });
  });
  await page.locator('#job-submit-draft-btn').click();
  await expect(page.locator('ix-toast', { hasText: 'Job submitted' })).toBeVisible();
  await expect(page.locator('#job-timeline .mr-dot--live')).toBeVisible();
  await expect(page.locator('#job-timeline .mr-tl__pulse')).toHaveCount(1);

  // When the job ends the result tab shows by itself, with the agent's reply.
  await expect(page.locator('#job-tab-result')).toBeVisible({ timeout: 60_000 });
  await expect(page.locator('#job-reply .mr-markdown table')).toBeVisible();
  await expect(page.locator('#job-reply')).toContainText('<kbd>F5</kbd>');
  await expect(page.locator('#job-reply kbd')).toHaveCount(0);
  await expect(page.locator('.mr-status--succeeded')).toBeVisible();
  await expect(page.locator('#job-rerun-btn')).toBeVisible();
  await expect(page.locator('#job-cancel-btn')).toHaveCount(0);
  await expect(page.locator('#job-outputs ul.mr-artifacts > li')).toHaveCount(4);
  // The rows came one after another, not all at once.
  const counts = await page.evaluate(() => (window as unknown as { __rowCounts: number[] }).__rowCounts);
  expect(counts.filter((n) => n > 0).length).toBeGreaterThan(5);
  await expect(page.locator('#download-all-outputs')).toBeVisible();
  await expect(page.locator('#job-overview')).toContainText('High');
  await expect(page.locator('#job-overview')).toContainText('English');

  // The timeline of a finished job: no live marks, the failed tool call shown as failed.
  await page.locator('#job-tab-timeline').click();
  await expect(page.locator('#job-timeline .mr-dot--live')).toHaveCount(0);
  await expect(page.locator('#job-timeline .mr-tl__pulse')).toHaveCount(0);
  await expect(page.locator('#job-timeline .mr-tl__chip--alarm').first()).toHaveText('Failed');
  await expect(page.locator('#job-timeline')).toContainText('Status changed to “Succeeded”');
  const details = page.locator('#job-timeline .mr-tl__details button').first();
  await details.click();
  await expect(details).toHaveAttribute('aria-expanded', 'true');
  await expect(page.locator('#job-timeline pre.mr-tl__code').first()).toBeVisible();
  expect(loads).toBe(0);
});

test('a queued job waits for a worker and is cancelled only after confirming', async ({ page }) => {
  const user = await createUser();
  const worker = await parkedWorker();
  const api = await userApi(user);
  const draft = await api.insertJob({ title: 'Waits', builtin_agent: 'quillon', instructions: '', options: {}, priority: 0, target_worker_id: worker.id });
  await api.rpc('submit_job', { p_job_id: draft.id });
  await openJob(page, user, draft.id as string);

  await expect(page.locator('#job-waiting')).toBeVisible();
  await expect(page.locator('#job-timeline .mr-dot--live')).toBeVisible();
  await expect(page.locator('#job-overview')).toContainText(worker.name as string);

  await page.locator('#job-cancel-btn').click();
  await dialogButton(page, 'Back').click();
  await expect(page.locator('ix-modal')).toHaveCount(0);
  await expect(page.locator('.mr-status--queued')).toBeVisible();

  await page.locator('#job-cancel-btn').click();
  await dialogButton(page, 'Cancel job').click();
  await expect(page.locator('ix-toast', { hasText: 'Job cancelled' })).toBeVisible();
  await expect(page.locator('.mr-status--cancelled')).toBeVisible();
  await expect(page.locator('#job-waiting')).toHaveCount(0);
  await expect(page.locator('#job-timeline .mr-dot--live')).toHaveCount(0);
  await expect(page.locator('#job-cancel-btn')).toHaveCount(0);
});

test('a draft is deleted after confirming and the page goes back to the list', async ({ page }) => {
  const user = await createUser();
  const api = await userApi(user);
  const draft = await api.insertJob({ title: 'Throwaway draft', builtin_agent: 'quillon', instructions: '', options: {}, priority: 0 });
  await openJob(page, user, draft.id as string);
  await page.locator('#job-delete-draft-btn').click();
  await dialogButton(page, 'Delete draft').click();
  await expect(page.locator('ix-toast', { hasText: 'Draft deleted' })).toBeVisible();
  await expect(page).toHaveURL(/#\/jobs$/);
  await expect(page.locator(`#job-row-${draft.id}`)).toHaveCount(0);
});

test('run again opens the new job; a custom job offers it only to an administrator', async ({ page, browser }) => {
  const user = await createUser();
  const [agentJob, customJob] = await serviceInsert<{ id: string }>('jobs', [
    jobRow(user.id, { title: 'Agent job', status: 'succeeded', result_summary: 'Done.' }),
    jobRow(user.id, { title: 'Custom job', builtin_agent: null, instructions: '# Do it\n\n<i>x</i>', status: 'failed', error: 'boom' }),
  ]);
  await openJob(page, user, customJob.id);
  await expect(page.locator('#job-error pre')).toHaveText('boom');
  await page.locator('#job-tab-instructions').click();
  await expect(page.locator('#job-instructions h1')).toHaveText('Do it');
  await expect(page.locator('#job-instructions')).toContainText('<i>x</i>');
  await expect(page.locator('#job-rerun-btn')).toHaveCount(0);

  await page.goto(`/#/jobs/${agentJob.id}`);
  await expect(page.locator('#job-reply')).toContainText('Done.');
  await page.locator('#job-rerun-btn').click();
  await expect(page.locator('ix-toast', { hasText: 'A copy of this job was queued' })).toBeVisible();
  await expect(page).not.toHaveURL(new RegExp(agentJob.id));
  await expect(page.locator('ix-content-header').getByText('Agent job')).toBeVisible();
  const newId = /#\/jobs\/([0-9a-f-]+)$/.exec(page.url())?.[1];
  expect(newId).toBeTruthy();
  expect(newId).not.toBe(agentJob.id);

  const admin = await createUser({ admin: true });
  const other = await browser.newPage();
  // An administrator cannot read another user's job: not found.
  await openJob(other, admin, customJob.id);
  await expect(other.getByText('Job not found or access denied')).toBeVisible();
  await other.close();
});

test('a job that does not exist shows only the not-found header and the way back', async ({ page }) => {
  const user = await createUser();
  await openJob(page, user, '00000000-0000-4000-8000-000000000000');
  await expect(page.getByText('Job not found or access denied')).toBeVisible();
  await expect(page.locator('#job-tab-timeline')).toHaveCount(0);
  await page.locator('#job-back-btn').click();
  await expect(page).toHaveURL(/#\/jobs$/);
});

test('an address that is no job id is read once and shows not found at once', async ({ page }) => {
  const user = await createUser();
  // Without live updates the only reads are the page's own.
  (await routeRealtime(page)).cut();
  const answers: number[] = [];
  page.on('response', (r) => {
    if (r.request().method() === 'GET' && r.url().includes('/rest/v1/jobs?') && r.url().includes('id=eq.not-a-uuid')) answers.push(r.status());
  });
  await openJob(page, user, 'not-a-uuid');
  await expect(page.getByText('Job not found or access denied')).toBeVisible();
  // Shown on the first refusal: a retry would have kept the spinner until a second one.
  expect(answers).toEqual([400]);
  await expect(page.locator('#job-tab-timeline')).toHaveCount(0);
});

test('the error card translates the last coded error; the outputs zip is refused above 1 GiB', async ({ page }) => {
  const user = await createUser();
  const [timedOut, uncoded, cleanRun] = await serviceInsert<{ id: string }>('jobs', [
    jobRow(user.id, { title: 'Timed out', status: 'failed', error: 'worker text' }),
    jobRow(user.id, { title: 'Odd code', status: 'failed', error: 'worker text' }),
    jobRow(user.id, { title: 'Recovered', status: 'succeeded', error: '', result_summary: 'Fine in the end.' }),
  ]);
  const errorEvent = (jobId: string, payload: Record<string, unknown>) => ({ job_id: jobId, kind: 'error', message: 'raw', payload });
  await serviceInsert('job_events', [
    errorEvent(timedOut.id, { code: 'no_dxf_inputs' }),
    errorEvent(timedOut.id, { code: 'timed_out', seconds: 60, lng: 'zh-CN' }),
    errorEvent(uncoded.id, { code: 'timed_out', seconds: 60 }),
    errorEvent(uncoded.id, { code: 'brand_new_code' }),
    errorEvent(cleanRun.id, { code: 'timed_out', seconds: 60 }),
  ]);
  // Two outputs that add up to more than 1 GiB (their rows only: nothing may be fetched).
  await serviceInsert('job_artifacts', [
    { job_id: timedOut.id, kind: 'output', name: 'a.bin', storage_path: `${timedOut.id}/output/a.bin`, size_bytes: 600 * 1024 * 1024 },
    { job_id: timedOut.id, kind: 'output', name: 'b.bin', storage_path: `${timedOut.id}/output/b.bin`, size_bytes: 600 * 1024 * 1024 },
  ]);

  await openJob(page, user, timedOut.id);
  await expect(page.locator('#job-error pre')).toHaveText('Exceeded the 60s time limit, stopping the agent');
  let downloads = 0;
  page.on('download', () => (downloads += 1));
  let fetched = 0;
  page.on('request', (r) => {
    if (r.url().includes('/storage/v1/object/')) fetched += 1;
  });
  await page.locator('#download-all-outputs').click();
  await expect(page.locator('ix-toast', { hasText: 'The outputs add up to more than 1 GB' })).toBeVisible();
  expect(downloads).toBe(0);
  expect(fetched).toBe(0);

  await page.goto(`/#/jobs/${uncoded.id}`);
  await expect(page.locator('#job-error pre')).toHaveText('worker text');
  await page.goto(`/#/jobs/${cleanRun.id}`);
  await expect(page.locator('#job-reply')).toContainText('Fine in the end.');
  await expect(page.locator('#job-error')).toHaveCount(0);
});
