// Worker rows that a faulty or hostile worker writes with the service key: the
// workers page and the new-job form keep working and say what they could not show.
import { randomUUID } from 'node:crypto';
import { expect, test } from '@playwright/test';
import { createUser, serviceCall } from './support/backend';
import { openInEnglish as open, pageErrors } from './support/app';
import { serviceInsert } from './support/data';


const inserted: string[] = [];

test.afterAll(async () => {
  for (const id of inserted.splice(0)) await serviceCall(`/rest/v1/workers?id=eq.${id}`, { method: 'DELETE' });
});

const GOOD_REPORT = {
  subscription: { kind: 'pro', label: 'Pro plan' },
  limits: [{ id: 'five_hour', label: '5h', used_percent: 42, resets_at: new Date(Date.now() + 3_600_000).toISOString() }],
  checked_at: new Date().toISOString(),
  efforts: [{ value: 'high', name: 'High' }],
  effort_default: 'high',
};

const HOSTILE_REPORTS: [string, unknown][] = [
  ['a subscription label that is an object', { subscription: { kind: 'max', label: { a: 1 } } }],
  ['a list of limits holding null', { subscription: { kind: 'max', label: 'Max' }, limits: [null] }],
  ['a reset time past any date', { limits: [{ id: 'weekly', label: 'w', used_percent: 10, resets_at: 1e20 }] }],
  ['a limit id with a toString key', { limits: [{ id: { toString: 1 }, label: 'x', used_percent: 5, resets_at: null }] }],
  ['a percentage that is text', { limits: [{ id: 'weekly', label: 'w', used_percent: '50' }] }],
  ['a check time with a toString key', { subscription: { kind: 'max', label: 'Max' }, checked_at: { toString: 1 } }],
  ['an effort level that is an object', { efforts: [{ value: { toString: 1 }, name: 'x' }], effort_default: { a: 1 } }],
  ['a subscription that is text', { subscription: 'pro' }],
  ['a report that is a list', [1, 2, 3]],
];

test('a worker report without the shape of one counts as not reported; every other worker and engine still shows', async ({ page }) => {
  test.setTimeout(120_000);
  const tag = `hostile-${randomUUID().slice(0, 6)}`;
  const workers: { id: string; what: string }[] = [];
  for (const [what, report] of HOSTILE_REPORTS) {
    const [row] = await serviceInsert<{ id: string }>('workers', {
      name: `${tag}-${workers.length}`,
      status: 'idle',
      last_heartbeat_at: new Date().toISOString(),
      engines: ['claude-code', 'codex'],
      engine_status: { 'claude-code': report, codex: GOOD_REPORT },
      capabilities: { builtin_agents: ['ostrevan'] },
    });
    inserted.push(row.id);
    workers.push({ id: row.id, what });
  }
  // A worker whose whole report is no map, whose engines are named after an object's own members,
  // and whose capabilities hold objects.
  const [odd] = await serviceInsert<{ id: string }>('workers', {
    name: `${tag}-odd`,
    status: 'idle',
    last_heartbeat_at: new Date().toISOString(),
    engines: ['constructor', '__proto__'],
    engine_status: 'not a map',
    capabilities: { os: { toString: 1 }, arch: 'x86_64', builtin_agents: [{ toString: 1 }, 'ostrevan'] },
  });
  inserted.push(odd.id);

  const user = await createUser();
  const errors = pageErrors(page);
  await open(page, user, '/workers');
  for (const { id, what } of workers) {
    await test.step(what, async () => {
      const card = page.locator(`#worker-card-${id}`);
      await expect(card).toBeVisible();
      await expect(card.locator(`#worker-usage-${id}-claude-code .mr-usage__plan`)).toHaveText('Not reported');
      await expect(card.locator(`#worker-usage-${id}-codex .mr-usage__plan`)).toHaveText('Pro plan');
      await expect(card.locator(`#worker-usage-${id}-codex .mr-usage__summary-text`)).toHaveText('5-hour limit: 42% used');
      await card.locator(`#worker-usage-${id}-claude-code .mr-usage__toggle`).click();
      await expect(card.locator(`#worker-usage-${id}-claude-code-details`)).toHaveText('Subscription and usage not checked yet');
    });
  }
  const oddCard = page.locator(`#worker-card-${odd.id}`);
  await expect(oddCard.locator('.mr-usage__plan')).toHaveText(['Not reported', 'Not reported']);
  await expect(page.locator(`#worker-agents-${odd.id} .mr-tag`)).toHaveText(['Ostrevan']);
  // The seeded workers still show their reports.
  await expect(page.locator('.mr-worker').first()).toBeVisible();
  await expect(page.locator('.mr-usage__plan', { hasText: 'Not reported' }).first()).toBeVisible();

  // The new-job form offers each of these workers with both engines.
  await page.goto('/#/jobs/new?agent=ostrevan');
  await expect(page.locator('#new-job-submit-btn')).toBeVisible();
  for (const { id, what } of workers) {
    await test.step(`new job: ${what}`, async () => {
      await page.locator('#new-job-worker input').click();
      await page.locator(`#new-job-worker ix-select-item[value="${id}"]`).click();
      await page.locator('#new-job-engine input').click();
      await page.locator('#new-job-engine ix-select-item[value="claude-code"]').click();
      await expect(page.locator(`#worker-usage-${id}-claude-code .mr-usage__plan`)).toHaveText('Not reported');
      await expect(page.locator(`#worker-usage-${id}-claude-code`)).toContainText('Subscription and usage not checked yet');
    });
  }
  expect(errors).toEqual([]);
});
