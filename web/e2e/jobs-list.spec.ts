// The job list: status chips, search, empty states, opening a job from the
// keyboard, and the manual refresh.
import { expect, test, type Page } from '@playwright/test';
import { createUser, serviceCall } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert, textOf } from './support/data';

const chips = (page: Page) =>
  page.locator('#root [role="group"] ix-chip').evaluateAll((els) =>
    els.map((el) => `${el.id.replace('jobs-filter-', '')}${(el as HTMLElement & { outline: boolean }).outline ? '' : '*'}`),
  );
const shownIds = (page: Page) =>
  page.locator('#jobs-list tbody tr').evaluateAll((rows) => rows.map((r) => r.id.replace('job-row-', '')));

async function searchFor(page: Page, text: string) {
  await page.locator('#jobs-search-input input').fill(text);
}

test('chips, counts and the no-match state', async ({ page }) => {
  const user = await createUser();
  await serviceInsert('jobs', [
    jobRow(user.id, { status: 'succeeded', title: 'Done one' }),
    jobRow(user.id, { status: 'succeeded', title: 'Done two' }),
    jobRow(user.id, { status: 'failed', title: 'Broken' }),
  ]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });

  // No cancelled and no draft jobs: those chips are absent.
  await startSignedIn(page, user, '/jobs');
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(3);
  expect(await chips(page)).toEqual(['all*', 'active', 'succeeded', 'failed']);
  await expect(page.locator('#jobs-filter-succeeded')).toHaveText('Succeeded (2)');
  await expect(page.locator('#jobs-list ix-typography')).toHaveText('All (3)');

  // A chip sets the filter in place of the current history entry.
  const length = await page.evaluate(() => history.length);
  await page.locator('#jobs-filter-failed').click();
  await expect(page).toHaveURL(/#\/jobs\?filter=failed$/);
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(1);
  await expect(page.locator('#jobs-list ix-typography')).toHaveText('Failed (1)');
  expect(await page.evaluate(() => history.length)).toBe(length);
  await page.locator('#jobs-filter-all').click();
  await expect(page).toHaveURL(/#\/jobs$/);

  // Opened for drafts while there are none: the chip is there, selected, with 0.
  await page.goto('/#/jobs?filter=draft');
  await expect(page.locator('#jobs-filter-draft')).toHaveText('Draft (0)');
  expect(await chips(page)).toEqual(['all', 'active', 'succeeded', 'failed', 'draft*']);
  const empty = page.locator('#jobs-list ix-empty-state');
  await expect(empty).toHaveJSProperty('header', 'No matching jobs');
  await searchFor(page, 'something');
  // Its action clears the search and returns to all.
  await empty.evaluate((el) => el.dispatchEvent(new CustomEvent('actionClick')));
  await expect(page).toHaveURL(/#\/jobs$/);
  await expect(page.locator('#jobs-search-input input')).toHaveValue('');
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(3);

  // Typed and cleared before the page has shown the typing: the field is emptied too.
  await page.goto('/#/jobs?filter=draft');
  await expect(empty).toHaveJSProperty('header', 'No matching jobs');
  const input = await page.locator('#jobs-search-input input').elementHandle();
  await empty.evaluate((emptyState, field) => {
    (field as HTMLInputElement).value = 'typed';
    field!.dispatchEvent(new Event('input', { bubbles: true }));
    emptyState.dispatchEvent(new CustomEvent('actionClick'));
  }, input);
  await expect(page).toHaveURL(/#\/jobs$/);
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(3);
  await expect(page.locator('#jobs-search-input input')).toHaveValue('');

  // A filter that is not one of the six keys shows all.
  for (const bad of ['Draft', 'done', '', 'constructor']) {
    await page.goto(`/#/jobs?filter=${bad}`);
    await expect(page.locator('#jobs-list ix-typography')).toHaveText('All (3)');
  }
});

test('search looks at what the user wrote and at ids, not at display names', async ({ page }) => {
  const user = await createUser();
  const [engineJob, agentJob, customJob, plain] = await serviceInsert<{ id: string }>('jobs', [
    jobRow(user.id, { title: 'Housing', engine: 'claude-code', builtin_agent: 'ostrevan' }),
    jobRow(user.id, { title: 'Flange check', builtin_agent: 'quillon' }),
    jobRow(user.id, { title: 'Notes', builtin_agent: null, instructions: 'Summarise the **Claude** notes' }),
    jobRow(user.id, { title: 'Bracket', builtin_agent: 'ostrevan' }),
  ]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/jobs');
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(4);
  // Shown by its display name once the agents are loaded.
  await expect(page.locator(`#job-row-${agentJob.id} td:nth-of-type(2)`)).not.toHaveText('quillon');
  const agentName = await textOf(page, `#job-row-${agentJob.id} td:nth-of-type(2)`);

  const cases: [string, string[]][] = [
    ['claude', [customJob.id, engineJob.id]],
    ['  CLAUDE ', [customJob.id, engineJob.id]],
    ['quillon', [agentJob.id]],
    ['ostrevan', [plain.id, engineJob.id]],
    ['bracket', [plain.id]],
    ['', [plain.id, customJob.id, agentJob.id, engineJob.id]],
  ];
  for (const [text, ids] of cases) {
    await searchFor(page, text);
    await expect.poll(async () => (await shownIds(page)).sort()).toEqual([...ids].sort());
  }
  // A display name that the ids do not contain finds nothing.
  const onlyInName = agentName.split(/\s+/).find((w) => !w.toLowerCase().includes('quillon') && w.length > 3);
  if (onlyInName) {
    await searchFor(page, onlyInName);
    await expect(page.locator('#jobs-list tbody tr')).toHaveCount(0);
    await expect(page.locator('#jobs-list ix-empty-state')).toHaveJSProperty('header', 'No matching jobs');
  }
  // Searching keeps the selected filter.
  await searchFor(page, 'claude');
  await page.locator('#jobs-filter-succeeded').click();
  await expect.poll(async () => (await shownIds(page)).sort()).toEqual([customJob.id, engineJob.id].sort());
});

test('rows: agent labels, custom jobs, and opening a job with the keyboard', async ({ page }) => {
  const user = await createUser();
  await serviceCall('/rest/v1/builtin_agents', {
    method: 'POST',
    headers: { Prefer: 'resolution=ignore-duplicates' },
    body: JSON.stringify({ id: 'zz-unnamed', name: {}, summary: {}, enabled: false, sort_order: 99 }),
  });
  const rows = Array.from({ length: 30 }, (_, i) => jobRow(user.id, { title: `Filler ${i}` }));
  const [unnamed, custom] = await serviceInsert<{ id: string }>('jobs', [
    jobRow(user.id, { title: 'Unnamed agent', builtin_agent: 'zz-unnamed' }),
    jobRow(user.id, { title: 'Custom', builtin_agent: null, instructions: '# Plan\n\n- **Read** the `notes`\n- [link](https://x.test)' }),
    ...rows,
  ]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/jobs');
  await expect(page.locator(`#job-row-${unnamed.id} td:nth-of-type(2)`)).toHaveText('zz-unnamed');
  await expect(page.locator(`#job-row-${custom.id} td:nth-of-type(2)`)).toHaveText('Custom task');
  await expect(page.locator(`#job-row-${custom.id} .mr-table__sub`)).toHaveText('Plan Read the notes link');
  await expect(page.locator(`#job-row-${custom.id}`)).toHaveAttribute('aria-label', 'Custom');

  // Space on a focused row opens the job and is not also taken as "scroll down".
  const last = page.locator('#jobs-list tbody tr').last();
  const lastId = (await last.getAttribute('id'))!.replace('job-row-', '');
  await last.focus();
  await page.evaluate(() =>
    document.addEventListener('keydown', (e) => ((window as unknown as { prevented: boolean }).prevented = e.defaultPrevented), {
      once: true,
    }),
  );
  await page.keyboard.press('Space');
  expect(await page.evaluate(() => (window as unknown as { prevented?: boolean }).prevented)).toBe(true);
  await expect(page).toHaveURL(new RegExp(`#/jobs/${lastId}$`));

  await page.goBack();
  await page.locator(`#job-row-${unnamed.id}`).focus();
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(new RegExp(`#/jobs/${unnamed.id}$`));
  await page.goBack();
  await page.locator(`#job-row-${custom.id} .mr-table__title`).click();
  await expect(page).toHaveURL(new RegExp(`#/jobs/${custom.id}$`));
});

test('several refresh clicks within 500 ms read the list once; a failed refresh keeps the rows', async ({ page }) => {
  const user = await createUser();
  await serviceInsert('jobs', [jobRow(user.id, { title: 'Kept' })]);
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/jobs');
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(1);
  await page.waitForLoadState('networkidle');

  const reads: string[] = [];
  page.on('request', (r) => {
    if (r.method() === 'GET' && new URL(r.url()).pathname === '/rest/v1/jobs') reads.push(r.url());
  });
  const button = page.locator('#jobs-refresh-btn');
  const box = (await button.boundingBox())!;
  const started = Date.now();
  // Pointer clicks, whatever state the button shows meanwhile.
  for (let i = 0; i < 5; i += 1) await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  expect(Date.now() - started).toBeLessThan(500);
  await expect(button).toHaveJSProperty('loading', true);
  await expect(button).toHaveJSProperty('loading', false);
  expect(Date.now() - started).toBeGreaterThanOrEqual(500);
  expect(reads).toHaveLength(1);

  // The backend fails the next read: an error toast, and the list keeps its rows.
  await page.route('**/rest/v1/jobs?*', (route) =>
    route.request().method() === 'GET'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'database is down' }) })
      : route.continue(),
  );
  await button.click();
  await expect(page.locator('ix-toast').filter({ hasText: 'Refresh failed' })).toBeVisible();
  await expect(page.locator('ix-toast').filter({ hasText: 'database is down' })).toBeVisible();
  await expect(page.locator('#jobs-list tbody tr')).toHaveCount(1);
});
