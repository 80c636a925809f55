// Job page: a timeline of 2000 events (first render, one live event applied),
// an archive of 10000 files (time to list) and a 50 MiB archive entry (time to
// extract and hand to its viewer).
import { test, type Page } from '@playwright/test';
import { zipSync } from 'fflate';
import { createUser, passwordSession } from '../e2e/support/backend';
import { storeBeforeLoad } from '../e2e/support/app';
import { jobRow, parkedWorker, serviceInsert } from '../e2e/support/data';
import { insertEvents, mixedEvent } from '../e2e/support/events';
import { storeArtifact } from '../e2e/support/artifacts';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const LIVE = Number(process.env.BENCH_UPDATES || 30);

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;
const runs = (xs: number[]) => xs.map((x) => x.toFixed(0)).join(', ');

// In the page: when the events read arrived, when each event change message arrived, and when the timeline grew.
function instrument() {
  const w = window as unknown as { __eventsRead?: number; __messages: number[]; __rows: { n: number; at: number }[] };
  w.__messages = [];
  w.__rows = [];
  const nativeFetch = window.fetch;
  window.fetch = async (...args: Parameters<typeof fetch>) => {
    const response = await nativeFetch(...args);
    if (w.__eventsRead === undefined && String(args[0] instanceof Request ? args[0].url : args[0]).includes('/rest/v1/job_events?')) {
      void response
        .clone()
        .arrayBuffer()
        .then(() => (w.__eventsRead ??= performance.now()));
    }
    return response;
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.includes('"postgres_changes"') && e.data.includes('"table":"job_events"')) {
          w.__messages.push(performance.now());
        }
      });
    }
  } as typeof WebSocket;
  new MutationObserver(() => {
    const list = document.querySelector('#job-timeline ol.mr-timeline');
    const n = list ? list.childElementCount : 0;
    if (w.__rows.at(-1)?.n !== n) w.__rows.push({ n, at: performance.now() });
  }).observe(document, { subtree: true, childList: true });
}

async function rowsAt(page: Page, n: number): Promise<number> {
  const handle = await page.waitForFunction(
    (want) => (window as unknown as { __rows: { n: number; at: number }[] }).__rows.find((r) => r.n >= want)?.at ?? null,
    n,
    { timeout: 60_000 },
  );
  return (await handle.jsonValue()) as number;
}

test('job page: 2000 events, a 10000-file archive and a 50 MiB entry', async ({ browser }) => {
  const user = await createUser();
  const session = JSON.stringify(await passwordSession(user));
  const worker = await parkedWorker({ status: 'busy', last_heartbeat_at: new Date().toISOString() });
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Bench', status: 'running', worker_id: worker.id }));
  await insertEvents(job.id, 2000);
  const rowsFor2000 = 1800; // the results folded into their calls

  const firstScreens: number[] = [];
  const firstRenders: number[] = [];
  const fromNavigation: number[] = [];
  const applies: number[] = [];
  let next = 2000;
  for (let run = 0; run < RUNS; run += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
    const page = await context.newPage();
    await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
    await page.addInitScript(instrument);
    await page.goto(`/#/jobs/${job.id}`);
    const first = await rowsAt(page, 1);
    const shown = await rowsAt(page, rowsFor2000);
    const read = await page.evaluate(() => (window as unknown as { __eventsRead: number }).__eventsRead);
    firstScreens.push(first - read);
    firstRenders.push(shown - read);
    fromNavigation.push(shown);
    if (run === 0) {
      // Live events, one at a time: from the change message to the new row on screen.
      await page.waitForTimeout(1500);
      for (let i = 0; i < LIVE; i += 1) {
        const count = await page.evaluate(() => document.querySelector('#job-timeline ol.mr-timeline')!.childElementCount);
        await serviceInsert('job_events', { ...mixedEvent(job.id, 7), created_at: new Date().toISOString(), message: `live ${next++}` });
        const at = await rowsAt(page, count + 1);
        const arrived = await page.evaluate(() => (window as unknown as { __messages: number[] }).__messages.at(-1)!);
        applies.push(at - arrived);
      }
    }
    await context.close();
  }

  // Archives: a listing of 10000 files, and one 50 MiB entry extracted for its viewer.
  const many = Object.create(null) as Record<string, Uint8Array>;
  for (let i = 0; i < 10_000; i += 1) many[`dir${i % 50}/f${String(i).padStart(5, '0')}.txt`] = new Uint8Array();
  const big = new Uint8Array(50 * 1024 * 1024);
  for (let i = 0; i < big.length; i += 4096) big[i] = 48 + (i % 10);
  const [done] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Archives', status: 'succeeded' }));
  const listing = await storeArtifact(done.id, 'many.zip', zipSync(many, { level: 1 }));
  const large = await storeArtifact(done.id, 'large.zip', zipSync({ 'big.dxf': big, 'small.md': new TextEncoder().encode('# x') }, { level: 6 }));

  const lists: number[] = [];
  const redraws: number[] = [];
  const extracts: number[] = [];
  for (let run = 0; run < Math.min(RUNS, 5); run += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
    const page = await context.newPage();
    await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
    await page.goto(`/#/jobs/${done.id}`);
    await page.locator(`#browse-${listing.id}`).click();
    const t0 = await page.evaluate(() => performance.now());
    await page.waitForFunction((id) => document.querySelectorAll(`#archive-${id} li`).length === 10_000, listing.id, { timeout: 120_000, polling: 'raf' });
    lists.push((await page.evaluate(() => performance.now())) - t0);
    // The same listing again, from the cache: what drawing 10000 rows costs alone.
    await page.locator(`#job-tab-close-browse-${listing.id}`).click();
    await page.locator(`#browse-${listing.id}`).click();
    const t2 = await page.evaluate(() => performance.now());
    await page.waitForFunction((id) => document.querySelectorAll(`#archive-${id} li`).length === 10_000, listing.id, { timeout: 120_000, polling: 'raf' });
    redraws.push((await page.evaluate(() => performance.now())) - t2);

    await page.locator(`#browse-${large.id}`).click();
    await page.locator(`#archive-${large.id}-view-0`).click();
    const t1 = await page.evaluate(() => performance.now());
    await page.waitForFunction(
      (id) => {
        const el = document.getElementById(id);
        return el !== null && !(el.textContent ?? '').includes('Downloading the file');
      },
      `viewer-${large.id}-0`,
      { timeout: 120_000, polling: 'raf' },
    );
    extracts.push((await page.evaluate(() => performance.now())) - t1);
    await context.close();
  }

  console.log(
    [
      '',
      `timeline of 2000 events (${rowsFor2000} rows): first rows on screen after the events arrived median ${fmt(median(firstScreens))} (runs ${runs(firstScreens)}); ` +
        `all rows median ${fmt(median(firstRenders))} (runs ${runs(firstRenders)}); ` +
        `rows on screen after navigation median ${fmt(median(fromNavigation))}`,
      `one live event applied (change message → row on screen, ${applies.length} events): median ${fmt(median(applies))}`,
      `archive of 10000 files listed (click → all rows on screen; download, worker and listing included): median ${fmt(median(lists))} (runs ${runs(lists)})`,
      `the same listing shown again from the cache (rows drawn only): median ${fmt(median(redraws))} (runs ${runs(redraws)})`,
      `50 MiB entry extracted and handed to its viewer (click → viewer frame past downloading): median ${fmt(median(extracts))} (runs ${runs(extracts)})`,
      '',
    ].join('\n'),
  );
});
