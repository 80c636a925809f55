// The new-job form against the local backend and the demo worker: agent jobs
// with files, drafts, custom jobs for administrators, a worker that cannot
// take jobs, and a failed upload that keeps everything the user chose.
import { expect, test, type Page } from '@playwright/test';
import { createUser, serviceCall, type TestUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { expectRowStatus, serviceInsert } from './support/data';

interface JobRow {
  id: string;
  owner_id: string;
  title: string;
  instructions: string;
  status: string;
  worker_id: string | null;
  engine: string | null;
  target_worker_id: string | null;
  builtin_agent: string | null;
  options: Record<string, unknown>;
  priority: number;
}

const JOB_URL = /#\/jobs\/([0-9a-f-]{36})$/;

const drawing = (name: string, body = `0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n`) => ({
  name,
  mimeType: 'application/dxf',
  buffer: Buffer.from(body),
});

async function openForm(page: Page, user: TestUser, query = '', locale = 'en'): Promise<void> {
  await storeBeforeLoad(page, { 'corvane-locale': locale });
  await startSignedIn(page, user, `/jobs/new${query}`);
  await expect(page.locator('#new-job-submit-btn')).toBeVisible();
}

async function addFiles(page: Page, files: ReturnType<typeof drawing>[]): Promise<void> {
  await page.locator('#new-job-artifacts input[type=file]').setInputFiles(files);
}

/** Picks an item of one of the design system's selects the way a user does. */
async function choose(page: Page, selectId: string, value: string): Promise<void> {
  await page.locator(`#${selectId} input`).click();
  await page.locator(`#${selectId} ix-select-item[value="${value}"]`).click();
}

async function jobsOf(owner: string): Promise<JobRow[]> {
  return serviceCall<JobRow[]>(`/rest/v1/jobs?owner_id=eq.${owner}&select=*&order=created_at.asc`);
}

async function landedJob(page: Page): Promise<JobRow> {
  await expect(page).toHaveURL(JOB_URL);
  const id = JOB_URL.exec(page.url())![1];
  const [row] = await serviceCall<JobRow[]>(`/rest/v1/jobs?id=eq.${id}&select=*`);
  return row;
}

const buttons = (page: Page) => [page.locator('#new-job-submit-btn'), page.locator('#new-job-draft-btn')];

test('an agent job with two drawings and a blank title is submitted, named after agent and file, runs, and shows its worker', async ({ page }) => {
  test.setTimeout(150_000);
  const user = await createUser();
  await openForm(page, user);
  // The first enabled agent is chosen; the address stays as it was.
  await expect(page.locator('#agent-tile-ostrevan')).toHaveAttribute('aria-checked', 'true');
  await expect(page.locator('#agent-tile-custom')).toHaveCount(0);
  for (const b of buttons(page)) await expect(b).toHaveAttribute('disabled', /.*/);

  await addFiles(page, [drawing('first.dxf'), drawing('second.DXF')]);
  await expect(page.locator('.mr-file')).toHaveCount(2);
  // A file the agent does not take is refused with its name; the listed ones stay.
  await addFiles(page, [drawing('notes.pdf'), drawing('first.dxf')]);
  await expect(page.locator('#new-job-error')).toContainText('notes.pdf');
  await expect(page.locator('.mr-file')).toHaveCount(2);
  await expect(page.locator('#new-job-title input')).toHaveAttribute('placeholder', 'Ostrevan · first.dxf');

  await page.locator('#new-job-submit-btn').click();
  const job = await landedJob(page);
  expect(job).toMatchObject({
    title: 'Ostrevan · first.dxf',
    builtin_agent: 'ostrevan',
    instructions: '',
    engine: null,
    target_worker_id: null,
    priority: 0,
    options: { effort: 'high', locale: 'en' },
  });
  expect(['queued', 'claimed', 'running', 'succeeded']).toContain(job.status);
  const inputs = await serviceCall<{ name: string }[]>(`/rest/v1/job_artifacts?job_id=eq.${job.id}&kind=eq.input&select=name&order=name.asc`);
  expect(inputs.map((a) => a.name)).toEqual(['first.dxf', 'second.DXF']);

  await page.goto('/#/jobs');
  await expect(page.locator(`#job-row-${job.id}`)).toBeVisible();

  // The demo worker runs it; the dashboard follows, and the workers page shows the machine that ran it.
  await page.goto('/#/');
  await expectRowStatus(page, job.id, 'succeeded', 90_000);
  const [ran] = await serviceCall<JobRow[]>(`/rest/v1/jobs?id=eq.${job.id}&select=*`);
  expect(ran.worker_id).toBeTruthy();
  await page.goto('/#/workers');
  await expect(page.locator(`#worker-card-${ran.worker_id}`)).toBeVisible();
});

test('the draft button keeps a draft; a chosen worker, engine and effort go with it', async ({ page }) => {
  const user = await createUser();
  await openForm(page, user, '?agent=quillon');
  await expect(page.locator('#agent-tile-quillon')).toHaveAttribute('aria-checked', 'true');
  await addFiles(page, [drawing('part.dxf')]);
  await page.locator('#new-job-title input').fill('x'.repeat(300));

  // atlas-01: claude-code is logged in and reports its levels; codex is logged out.
  const atlas = 'c0a7e5a1-0000-4000-8000-00000000a701';
  await choose(page, 'new-job-worker', atlas);
  await expect(page.locator('#new-job-engine')).toBeVisible();
  await expect(page.locator(`#new-job-subscription #worker-usage-${atlas}-claude-code`)).toBeVisible();
  await expect(page.locator(`#new-job-subscription #worker-usage-${atlas}-codex`)).toHaveCount(0);
  await expect(page.locator('#new-job-effort')).toBeVisible();
  await choose(page, 'new-job-priority', '1');

  await page.locator('#new-job-draft-btn').click();
  const job = await landedJob(page);
  expect(job).toMatchObject({
    status: 'draft',
    title: 'x'.repeat(200),
    builtin_agent: 'quillon',
    engine: 'claude-code',
    target_worker_id: atlas,
    priority: 1,
    // quillon lists no levels of its own; claude-code reports them with its default "high".
    options: { effort: 'high', locale: 'en' },
  });
  await page.goto('/#/jobs');
  await expectRowStatus(page, job.id, 'draft');
});

for (const locale of ['en', 'zh-CN']) {
  test(`after a choice made with the mouse, clicks on the worker and engine fields open their lists (${locale})`, async ({ page }) => {
    const user = await createUser();
    await openForm(page, user, '', locale);
    const atlas = 'c0a7e5a1-0000-4000-8000-00000000a701';
    const item = (select: string, value: string) => page.locator(`#${select} ix-select-item[value="${value}"]`);
    const helpText = (select: string) => page.locator(`#${select} ix-typography.bottom-text`).first();

    await choose(page, 'new-job-worker', atlas);
    await expect(page.locator('#new-job-engine')).toBeVisible();
    await expect(item('new-job-worker', 'any')).toBeHidden();

    // A click on the middle of the field, wherever its help text has wrapped to, opens the list with every choice.
    await page.locator('#new-job-worker').click();
    await expect(item('new-job-worker', 'any')).toBeVisible();
    await item('new-job-worker', atlas).click();
    await expect(item('new-job-worker', 'any')).toBeHidden();

    await page.locator('#new-job-engine').click();
    await expect(item('new-job-engine', 'gemini-cli')).toBeVisible();
    await item('new-job-engine', 'gemini-cli').click();
    await expect(page.locator('#new-job-engine input')).toHaveValue(/Gemini/);

    // The help text itself, the box, and the box again to close it.
    await helpText('new-job-engine').click();
    await expect(item('new-job-engine', 'claude-code')).toBeVisible();
    await page.locator('#new-job-engine input').click();
    await expect(item('new-job-engine', 'claude-code')).toBeHidden();
    await page.locator('#new-job-worker input').click();
    await expect(item('new-job-worker', 'any')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(item('new-job-worker', 'any')).toBeHidden();
    await expect(page.locator('#new-job-worker input')).toHaveValue(/atlas-01/);
  });
}

test('administrators write custom jobs; users never see the custom tile', async ({ page, browser }) => {
  const user = await createUser();
  await openForm(page, user, '?agent=custom');
  await expect(page.locator('#agent-tile-custom')).toHaveCount(0);
  await expect(page.locator('#agent-tile-ostrevan')).toHaveAttribute('aria-checked', 'true');
  await expect(page).toHaveURL(/agent=custom$/);
  await page.goto('/#/jobs/new?agent=nope');
  await expect(page.locator('#agent-tile-ostrevan')).toHaveAttribute('aria-checked', 'true');
  await expect(page).toHaveURL(/agent=nope$/);

  const admin = await createUser({ admin: true });
  const adminPage = await browser.newPage();
  await openForm(adminPage, admin, '?agent=custom');
  await expect(adminPage.locator('#agent-tile-custom')).toHaveAttribute('aria-checked', 'true');
  await expect(adminPage.locator('#new-job-report-locale')).toHaveCount(0);
  await addFiles(adminPage, [drawing('spec.pdf'), drawing('PART.STEP')]);
  await expect(adminPage.locator('.mr-file')).toHaveCount(2);
  await adminPage.locator('#new-job-title input').fill('  Check the bracket  ');
  await adminPage.locator('#new-job-instructions textarea').fill('List the **missing** tolerances.');
  // Ctrl+Enter inside a field submits.
  await adminPage.locator('#new-job-instructions textarea').press('Control+Enter');
  const job = await landedJob(adminPage);
  expect(job).toMatchObject({
    title: 'Check the bracket',
    instructions: 'List the **missing** tolerances.',
    builtin_agent: null,
    engine: null,
    options: {},
  });
  expect(job.status).not.toBe('draft');

  // Back to an agent: the files it does not take go without a word.
  await adminPage.goto('/#/jobs/new?agent=custom');
  await addFiles(adminPage, [drawing('spec.pdf'), drawing('PART.STEP')]);
  await adminPage.locator('#agent-tile-quillon').click();
  await expect(adminPage).toHaveURL(/agent=quillon$/);
  await expect(adminPage.locator('.mr-file')).toHaveCount(2); // quillon takes .pdf and .step
  await adminPage.locator('#agent-tile-ostrevan').click();
  await expect(adminPage.locator('.mr-file')).toHaveCount(0);
  await expect(adminPage.locator('#new-job-error')).toHaveCount(0);
  await adminPage.close();
});

test('a worker whose every engine is logged out disables both buttons and shows all its engines', async ({ page }) => {
  const [parked] = await serviceInsert<{ id: string }>('workers', {
    name: `zz-e2e-out-${Date.now()}`,
    status: 'idle',
    last_heartbeat_at: new Date().toISOString(),
    engines: ['codex', 'claude-code'],
    engine_status: {
      codex: { subscription: { kind: 'none', label: '' }, limits: [], checked_at: new Date().toISOString() },
      'claude-code': { subscription: { kind: 'none', label: '' }, limits: [], checked_at: new Date().toISOString() },
    },
    capabilities: { builtin_agents: ['ostrevan'] },
  });
  try {
    const user = await createUser();
    await openForm(page, user);
    await addFiles(page, [drawing('a.dxf')]);
    await expect(page.locator('#new-job-submit-btn')).not.toHaveAttribute('disabled', /.*/);
    await choose(page, 'new-job-worker', parked.id);
    await expect(page.locator('#new-job-no-engine')).toBeVisible();
    await expect(page.locator('#new-job-engine')).toHaveCount(0);
    await expect(page.locator('#new-job-effort')).toHaveCount(0);
    await expect(page.locator(`#new-job-subscription .mr-usage`)).toHaveCount(2);
    for (const b of buttons(page)) await expect(b).toHaveAttribute('disabled', /.*/);
    // Ctrl+Enter does nothing either.
    await page.locator('#new-job-title input').press('Control+Enter');
    await choose(page, 'new-job-worker', 'any');
    await expect(page.locator('#new-job-no-engine')).toHaveCount(0);
    expect(await jobsOf(user.id)).toHaveLength(0);
  } finally {
    await serviceCall(`/rest/v1/workers?id=eq.${parked.id}`, { method: 'DELETE' });
  }
});

test('a cut connection on the second of three uploads shows the error, keeps the files and leaves a draft', async ({ page }) => {
  const user = await createUser();
  await openForm(page, user);
  await addFiles(page, [drawing('one.dxf'), drawing('two.dxf'), drawing('three.dxf')]);
  await page.locator('#new-job-title input').fill('Cut short');
  let uploads = 0;
  await page.route('**/storage/v1/object/job-artifacts/**', async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    uploads += 1;
    return uploads === 2 ? route.abort('connectionreset') : route.continue();
  });
  await page.locator('#new-job-submit-btn').click();
  await expect(page.locator('#new-job-error')).toBeVisible();
  await expect(page).toHaveURL(/#\/jobs\/new/);
  await expect(page.locator('.mr-file')).toHaveCount(3);
  await expect(page.locator('#new-job-title input')).toHaveValue('Cut short');
  await expect(page.locator('#new-job-uploading')).toHaveCount(0);
  const [draft] = await jobsOf(user.id);
  expect(draft).toMatchObject({ status: 'draft', title: 'Cut short' });

  // Sending again makes a second job; the first stays a draft.
  await page.unrouteAll();
  await page.locator('#new-job-submit-btn').click();
  const job = await landedJob(page);
  expect(job.id).not.toBe(draft.id);
  const all = await jobsOf(user.id);
  expect(all.map((j) => j.status === 'draft')).toEqual([true, false]);
  await page.goto('/#/jobs?filter=draft');
  await expectRowStatus(page, draft.id, 'draft');
});

test('the backend refuses an input over the size limit and the form shows its text', async ({ page }) => {
  const user = await createUser();
  await openForm(page, user);
  // 50 MB and one byte, built inside the page so nothing that large crosses the test channel.
  await page.evaluate(() => {
    const input = document.querySelector('#new-job-artifacts')!.shadowRoot!.querySelector('input[type=file]') as HTMLInputElement;
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(50 * 1024 * 1024 + 1)], 'huge.dxf', { type: 'application/dxf' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await expect(page.locator('.mr-file')).toHaveCount(1);
  await page.locator('#new-job-submit-btn').click();
  await expect(page.locator('#new-job-error')).toContainText(/exceeded the maximum allowed size/);
  await expect(page.locator('.mr-file')).toHaveCount(1);
  const [draft] = await jobsOf(user.id);
  expect(draft.status).toBe('draft');
});

test('the backend refuses a 21st input and the form shows its text; the draft keeps the first 20', async ({ page }) => {
  test.setTimeout(90_000);
  const user = await createUser();
  await openForm(page, user);
  await addFiles(page, Array.from({ length: 21 }, (_, i) => drawing(`part-${String(i + 1).padStart(2, '0')}.dxf`)));
  await expect(page.locator('.mr-file')).toHaveCount(21);
  await page.locator('#new-job-submit-btn').click();
  await expect(page.locator('#new-job-error')).toContainText('A job takes at most 20 input files');
  await expect(page.locator('.mr-file')).toHaveCount(21);
  const [draft] = await jobsOf(user.id);
  expect(draft.status).toBe('draft');
  const inputs = await serviceCall<unknown[]>(`/rest/v1/job_artifacts?job_id=eq.${draft.id}&kind=eq.input&select=id`);
  expect(inputs).toHaveLength(20);
});
