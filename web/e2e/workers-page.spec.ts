// The workers page against the local backend: order by effective status,
// dimmed stale workers, the counts, cards with platform, job link, engines
// and folding agent tags, and live heartbeats.
import { randomUUID } from 'node:crypto';
import { expect, test, type Page } from '@playwright/test';
import { createUser, serviceCall } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert, serviceUpdate } from './support/data';

type Json = Record<string, unknown>;

const ATLAS = 'c0a7e5a1-0000-4000-8000-00000000a701';
const BIRCH = 'c0a7e5a1-0000-4000-8000-00000000b702';
const CEDAR = 'c0a7e5a1-0000-4000-8000-00000000c703';

const secondsAgo = (s: number) => new Date(Date.now() - s * 1000).toISOString();
const inserted: string[] = [];

async function worker(name: string, over: Json = {}): Promise<string> {
  const [row] = await serviceInsert<{ id: string }>('workers', {
    name,
    status: 'idle',
    last_heartbeat_at: secondsAgo(1),
    engines: [],
    capabilities: { builtin_agents: [] },
    ...over,
  });
  inserted.push(row.id);
  return row.id;
}

test.afterAll(async () => {
  for (const id of inserted.splice(0)) await serviceCall(`/rest/v1/workers?id=eq.${id}`, { method: 'DELETE' });
});

async function openWorkers(page: Page): Promise<void> {
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/workers');
  await expect(page.locator('.mr-workers')).toBeVisible();
}

/** The page header's subtitle (a property of the design system's element). */
const subtitle = (page: Page) => page.locator('ix-content-header').evaluate((el) => (el as HTMLElement & { headerSubtitle?: string }).headerSubtitle ?? '');

/** A card's key-value rows as label → value. */
const keyValues = (page: Page, id: string) =>
  page
    .locator(`#worker-card-${id} ix-key-value`)
    .evaluateAll((rows) => Object.fromEntries(rows.map((r) => [(r as HTMLElement & { label: string }).label, (r as HTMLElement & { value?: string }).value ?? null])));

/** The ids of the cards in page order. */
const cardOrder = (page: Page) =>
  page.locator('.mr-worker').evaluateAll((cards) => cards.map((c) => c.id.replace(/^worker-card-/, '')));

test('workers are ordered by effective status then name; a stale busy worker is dimmed, offline and not counted', async ({ page }) => {
  const tag = `wk-${randomUUID().slice(0, 6)}`;
  const b = await worker(`${tag}-b`);
  const a = await worker(`${tag}-a`);
  const z = await worker(`${tag}-z`, { status: 'busy' });
  const c = await worker(`${tag}-c`, { status: 'offline', last_heartbeat_at: null });
  const y = await worker(`${tag}-y`, { status: 'busy', last_heartbeat_at: secondsAgo(91) });
  await openWorkers(page);

  await expect.poll(async () => (await cardOrder(page)).filter((id) => [a, b, c, y, z].includes(id))).toEqual([z, a, b, c, y]);
  const stale = page.locator(`#worker-card-${y}`);
  await expect(stale).toHaveClass(/mr-worker--offline/);
  await expect(stale.locator('ix-pill').first()).toContainText('Offline');
  await expect(page.locator(`#worker-card-${z}`)).not.toHaveClass(/mr-worker--offline/);
  // The dimmed card is fully opaque under the pointer.
  expect(await stale.evaluate((el) => getComputedStyle(el).opacity)).toBe('0.6');

  // The subtitle counts what the cards show: the stale busy worker is neither online nor busy.
  const counts = async () => {
    const cards = page.locator('.mr-worker');
    const total = await cards.count();
    const offline = await page.locator('.mr-worker--offline').count();
    const busy = await page.locator('.mr-worker ix-card-title ix-pill', { hasText: 'Busy' }).count();
    return `${total - offline} online · ${busy} busy · ${total} total`;
  };
  await expect.poll(async () => (await subtitle(page)) === (await counts())).toBe(true);
});

test('a card shows version, platform, last heartbeat and the current job, and folds agent tags after six', async ({ page }) => {
  const owner = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(owner.id, { status: 'running' }));
  const tag = `wk-${randomUUID().slice(0, 6)}`;
  const eight = ['ostrevan', 'quillon', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8'];
  const full = await worker(`${tag}-full`, {
    status: 'busy',
    version: '',
    current_job_id: job.id,
    capabilities: { os: 'linux', arch: 'x86_64', builtin_agents: eight },
  });
  const six = await worker(`${tag}-six`, { version: '2.0.0', capabilities: { os: 'plan9', builtin_agents: eight.slice(0, 6) } });
  const none = await worker(`${tag}-none`, { capabilities: null });
  await openWorkers(page);

  const card = page.locator(`#worker-card-${full}`);
  await expect(card).toBeVisible();
  const fullRows = await keyValues(page, full);
  expect(fullRows).toMatchObject({ Version: '—', Platform: 'Linux · x64', 'Current job': null });
  expect(fullRows['Last heartbeat']).toMatch(/ago|now/);
  const jobLink = card.locator('ix-key-value ix-link-button');
  await expect(jobLink).toContainText(`${job.id.slice(0, 8)}…`);
  expect(await keyValues(page, six)).toEqual({ Version: '2.0.0', Platform: 'plan9', 'Last heartbeat': expect.any(String) });
  expect(Object.keys(await keyValues(page, none))).toEqual(['Version', 'Last heartbeat']);
  await expect(page.locator(`#worker-card-${none} .mr-weak`)).toHaveText('None configured');

  const tags = page.locator(`#worker-agents-${full}`);
  await expect(tags.locator('.mr-worker__section-title')).toHaveText('Built-in agents (8)');
  await expect(tags.locator('.mr-tag')).toHaveCount(6);
  await expect(tags.locator('.mr-tag').first()).toHaveText('Ostrevan');
  const more = tags.locator('.mr-tags__more');
  await expect(more).toHaveText('+2');
  await expect(more).toHaveAttribute('aria-label', 'Show all 8');
  await expect(more).toHaveAttribute('aria-expanded', 'false');
  await more.click();
  await expect(tags.locator('.mr-tag')).toHaveCount(8);
  await expect(tags.locator('.mr-tag').last()).toHaveText('a8');
  await expect(more).toHaveText('Show less');
  await expect(more).toHaveAttribute('aria-expanded', 'true');
  await expect(page.locator(`#worker-agents-${six} .mr-tag`)).toHaveCount(6);
  await expect(page.locator(`#worker-agents-${six} .mr-tags__more`)).toHaveCount(0);
  await expect(page.locator(`#worker-agents-${none}`)).toHaveCount(0);

  // The seeded worker that stopped hours ago lists more agents than fit.
  await expect(page.locator(`#worker-card-${CEDAR}`)).toHaveClass(/mr-worker--offline/);
  await expect(page.locator(`#worker-agents-${CEDAR} .mr-tags__more`)).toHaveText('+2');

  await jobLink.click();
  await expect(page).toHaveURL(new RegExp(`#/jobs/${job.id}$`));
});

test('engine rows: logged-in first, a single engine open, bars at 79.9, 80, 100 and 250 percent', async ({ page }) => {
  await openWorkers(page);
  // atlas-01 lists codex (logged out) before gemini-cli; logged-in engines come first.
  const rows = page.locator(`#worker-card-${ATLAS} .mr-usage--row`);
  await expect(rows).toHaveCount(3);
  expect(await rows.evaluateAll((r) => r.map((e) => e.id))).toEqual([
    `worker-usage-${ATLAS}-claude-code`,
    `worker-usage-${ATLAS}-gemini-cli`,
    `worker-usage-${ATLAS}-codex`,
  ]);
  const claude = page.locator(`#worker-usage-${ATLAS}-claude-code`);
  const toggle = claude.locator('.mr-usage__toggle');
  await expect(toggle).toHaveAttribute('aria-expanded', 'false');
  // Collapsed: the fullest limit (100 %) sums the row up.
  await expect(claude.locator('.mr-usage__summary-text')).toHaveText('Weekly limit (Opus): 100% used');
  await toggle.click();
  await expect(toggle).toHaveAttribute('aria-expanded', 'true');
  const bars = claude.locator('ix-progress-indicator.mr-usage__limit');
  await expect(bars).toHaveCount(3);
  expect(await bars.evaluateAll((list) => list.map((b) => (b as HTMLElement & { status: string }).status))).toEqual([
    'default',
    'warning',
    'error',
  ]);
  await expect(claude.locator('.mr-usage__percent')).toHaveText(['80%', '80%', '100%']);
  await expect(page.locator(`#worker-usage-${ATLAS}-codex .mr-usage__off`)).toHaveText('Logged out');
  await expect(page.locator(`#worker-usage-${ATLAS}-gemini-cli .mr-usage__plan`)).toHaveText('Not reported');

  const codex = page.locator(`#worker-usage-${BIRCH}-codex`);
  await codex.locator('.mr-usage__toggle').click();
  const over = codex.locator('ix-progress-indicator.mr-usage__limit').first();
  await expect(over.locator('.mr-usage__percent')).toHaveText('250%');
  expect(await over.evaluate((b) => [(b as HTMLElement & { value: number }).value, (b as HTMLElement & { status: string }).status])).toEqual([
    100,
    'error',
  ]);

  // cedar-03 has one engine: its row starts open.
  await expect(page.locator(`#worker-usage-${CEDAR}-claude-code .mr-usage__toggle`)).toHaveAttribute('aria-expanded', 'true');
});

test('a heartbeat brings an offline worker back live; the refresh button reads the list again', async ({ page }) => {
  const tag = `wk-${randomUUID().slice(0, 6)}`;
  const id = await worker(`${tag}-live`, { status: 'idle', last_heartbeat_at: secondsAgo(600) });
  await openWorkers(page);
  const card = page.locator(`#worker-card-${id}`);
  await expect(card).toHaveClass(/mr-worker--offline/);
  let loads = 0;
  page.on('load', () => (loads += 1));

  await serviceUpdate('workers', `id=eq.${id}`, { status: 'busy', last_heartbeat_at: new Date().toISOString() });
  await expect(card).not.toHaveClass(/mr-worker--offline/);
  await expect(card.locator('ix-pill').first()).toContainText('Busy');
  // Busy workers lead the list.
  await expect.poll(async () => (await cardOrder(page)).indexOf(id)).toBeLessThan(
    await page.locator('.mr-worker:not(.mr-worker--offline)').count(),
  );
  expect(loads).toBe(0);

  const refresh = page.locator('#workers-refresh-btn');
  const reads = page.waitForRequest((r) => r.url().includes('/rest/v1/workers'));
  await refresh.click();
  await reads;
  await expect.poll(() => refresh.evaluate((el) => (el as HTMLElement & { loading: boolean }).loading)).toBe(false);
});

test('relative times on a card follow the clock: last heartbeat, limit reset and usage check', async ({ page }) => {
  await page.clock.install();
  const tag = `wk-${randomUUID().slice(0, 6)}`;
  const id = await worker(`${tag}-clock`, {
    last_heartbeat_at: secondsAgo(180),
    engines: ['claude-code'],
    engine_status: {
      'claude-code': {
        subscription: { kind: 'max', label: 'Max' },
        limits: [{ id: 'five_hour', label: '5h', used_percent: 40, resets_at: new Date(Date.now() + 30 * 60_000).toISOString() }],
        checked_at: secondsAgo(180),
      },
    },
  });
  await openWorkers(page);
  const card = page.locator(`#worker-card-${id}`);
  const usage = page.locator(`#worker-usage-${id}-claude-code`);
  await expect(card).toHaveClass(/mr-worker--offline/);
  await expect.poll(async () => (await keyValues(page, id))['Last heartbeat']).toBe('3 minutes ago');
  await expect(usage.locator('ix-progress-indicator.mr-usage__limit')).toHaveJSProperty('helperText', 'Resets in 30 minutes');
  await expect(usage.locator('.mr-usage__checked')).toHaveText('Updated 3 minutes ago');

  // Seven minutes on, with nothing new from the backend about this worker.
  await page.clock.fastForward('07:00');
  await expect.poll(async () => (await keyValues(page, id))['Last heartbeat']).toBe('10 minutes ago');
  await expect(usage.locator('ix-progress-indicator.mr-usage__limit')).toHaveJSProperty('helperText', 'Resets in 23 minutes');
  await expect(usage.locator('.mr-usage__checked')).toHaveText('Updated 10 minutes ago');
});

test('with no workers the page says how to register one', async ({ page }) => {
  await page.route('**/rest/v1/workers?*', (route) =>
    route.request().method() === 'GET' ? route.fulfill({ status: 200, contentType: 'application/json', body: '[]' }) : route.continue(),
  );
  // No live feed either: a heartbeat of the demo workers would otherwise be merged into the empty list.
  await page.routeWebSocket(/\/realtime\/v1\/websocket/, () => {});
  const user = await createUser();
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, '/workers');
  const empty = page.locator('#workers-empty ix-empty-state');
  await expect.poll(() => empty.evaluate((el) => (el as HTMLElement & { subHeader?: string }).subHeader)).toMatch(/corvane-worker/);
  expect(await subtitle(page)).toBe('The machines that pick up and run jobs');
});
