// A job submitted by the user runs on the demo worker, and the dashboard and
// the job list follow it live, without a reload.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn } from './support/app';
import { expectRowStatus, recordRowStatuses, seenStatuses, textOf, userApi } from './support/data';

test('a submitted job moves through queued, claimed, running to succeeded on the dashboard and in the list', async ({
  page,
  context,
}) => {
  const user = await createUser({ displayName: 'Live Watcher' });
  await startSignedIn(page, user, '/');
  const list = await context.newPage();
  await list.goto('/#/jobs');
  await expect(list.locator('#jobs-search-input')).toBeVisible();

  // A new user: the empty state, and no "View all".
  await expect(page.locator('#dash-recent ix-empty-state')).toBeVisible();
  await expect(page.locator('#dash-view-all')).toHaveCount(0);
  let loads = 0;
  page.on('load', () => (loads += 1));
  list.on('load', () => (loads += 1));

  // The same two calls the data layer makes to create and submit an agent job.
  const api = await userApi(user);
  const draft = await api.insertJob({ title: 'Live review', builtin_agent: 'quillon', instructions: '', options: {}, priority: 0 });
  const id = draft.id as string;
  await expectRowStatus(page, id, 'draft');
  await expectRowStatus(list, id, 'draft');
  await recordRowStatuses(page, id);
  await recordRowStatuses(list, id);
  await api.rpc('submit_job', { p_job_id: id });

  await expectRowStatus(page, id, 'succeeded', 60_000);
  await expectRowStatus(list, id, 'succeeded', 60_000);
  for (const p of [page, list]) {
    expect(await seenStatuses(p, id)).toEqual(['draft', 'queued', 'claimed', 'running', 'succeeded']);
  }
  expect(loads).toBe(0);

  // The tiles counted along.
  await expect(page.locator('#kpi-succeeded .mr-kpi__value')).toHaveText('1');
  await expect(page.locator('#kpi-active .mr-kpi__value')).toHaveText('0');
  expect(await textOf(page, '#dash-view-all')).toMatch(/\(1\)$/);
  await expect(list.locator('#jobs-filter-succeeded')).toHaveText(/\(1\)/);
  // The duration stopped with the job.
  await expect(page.locator(`#job-row-${id} td`).nth(3)).not.toHaveText('—');
});
