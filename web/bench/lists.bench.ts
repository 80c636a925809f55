// Dashboard and job list with 500 jobs: time to first render (and after the data
// arrived) and to apply one realtime update, with the same 500 rows built as a
// plain table in the same page for comparison; and the latency from a row
// written with the worker's rights to the status pill changing on screen.
// BENCH_RUNS, BENCH_UPDATES: counts. BENCH_PROFILE=1 prints where the job list's
// first render spends its script time, BENCH_PROFILE=update the same for one
// live update, BENCH_TRACE=1 the renderer's time by trace event.
import { test, type Page } from '@playwright/test';
import { createUser, passwordSession } from '../e2e/support/backend';
import { storeBeforeLoad } from '../e2e/support/app';
import { jobRow, serviceInsert, serviceUpdate } from '../e2e/support/data';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const UPDATES = Number(process.env.BENCH_UPDATES || 40);

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(0.95 * xs.length) - 1)];
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;

// In the page: note when each realtime change message arrives, and when each
// job row's status pill changes (both on the page's own clock).
function instrument() {
  const w = window as unknown as {
    __changes: number[];
    __changesWall: number[];
    __pills: Map<string, { status: string; at: number; wall: number }[]>;
    __jobsRead?: number;
  };
  w.__changes = [];
  w.__changesWall = [];
  w.__pills = new Map();
  // When the first read of the job list has arrived (body included).
  const nativeFetch = window.fetch;
  window.fetch = async (...args: Parameters<typeof fetch>) => {
    const response = await nativeFetch(...args);
    if (w.__jobsRead === undefined && String(args[0] instanceof Request ? args[0].url : args[0]).includes('/rest/v1/jobs?')) {
      void response
        .clone()
        .arrayBuffer()
        .then(() => (w.__jobsRead ??= performance.now()));
    }
    return response;
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.includes('"postgres_changes"') && e.data.includes('"table":"jobs"')) {
          w.__changes.push(performance.now());
          w.__changesWall.push(Date.now());
        }
      });
    }
  } as typeof WebSocket;
  // Pills are watched only once the page stands, so the watching costs nothing during the first render.
  const observer = new MutationObserver((records) => {
    const at = performance.now();
    const wall = Date.now();
    for (const r of records) {
      const el = r.target as Element;
      if (r.type !== 'attributes' || !el.classList?.contains('mr-status-pill')) continue;
      const row = el.closest('tr');
      const status = el.className.match(/mr-status--(\w+)/)?.[1];
      if (!row || !status) continue;
      const list = w.__pills.get(row.id) ?? [];
      list.push({ status, at, wall });
      w.__pills.set(row.id, list);
    }
  });
  (window as unknown as { __watchPills: () => void }).__watchPills = () =>
    observer.observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
}

/** Navigates and answers when the screen stood, and when its job list had arrived (page clock, from navigation). */
async function firstRender(page: Page, path: string, ready: string): Promise<{ shown: number; data: number }> {
  await page.goto(path === '/' ? '/' : `/#${path}`);
  await page.waitForFunction(ready, undefined, { polling: 'raf', timeout: 60_000 });
  const shown = await page.evaluate(() => performance.now());
  const data = await page.evaluate(() => (window as unknown as { __jobsRead?: number }).__jobsRead ?? NaN);
  await page.evaluate(() => (window as unknown as { __watchPills: () => void }).__watchPills());
  return { shown, data };
}

/**
 * The same rows as a plain table, built in the page that shows the job list and
 * timed the same way (until the rows stand and a frame has passed): the texts of
 * every cell, in plain elements with the list's own classes; with `pills`, each
 * status in a design-system pill as the list has it, upgraded before the time
 * is taken.
 */
async function plainTable(page: Page, pills: boolean): Promise<number> {
  return page.evaluate(async (withPills) => {
    const source = [...document.querySelectorAll('#jobs-list tbody tr')].map((tr) =>
      [...tr.children].map((cell) => (cell.textContent ?? '').trim()),
    );
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    const host = document.createElement('div');
    host.className = 'mr-table-scroll';
    await frame();
    const start = performance.now();
    const table = document.createElement('table');
    table.className = 'ix-table ix-table-striped mr-table';
    const body = table.createTBody();
    for (const cells of source) {
      const tr = body.insertRow();
      cells.forEach((text, i) => {
        const cell = i === 0 ? document.createElement('th') : document.createElement('td');
        if (i === 1 && withPills) {
          const pill = document.createElement('ix-pill');
          pill.setAttribute('variant', 'success');
          pill.setAttribute('icon', 'success');
          pill.textContent = text;
          cell.append(pill);
        } else {
          cell.textContent = text;
        }
        tr.append(cell);
      });
    }
    host.append(table);
    document.querySelector('.mr-page')?.append(host);
    await frame();
    const upgraded = () => [...table.querySelectorAll('ix-pill')].every((el) => (el.shadowRoot?.childElementCount ?? 0) > 0);
    while (!upgraded()) await frame();
    const took = performance.now() - start;
    host.remove();
    return took;
  }, pills);
}

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  samples?: number[];
  timeDeltas?: number[];
}

/** The functions that took the most time of their own in a CPU profile (BENCH_PROFILE=1). */
function selfTimes(profile: CpuProfile): string {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const spent = new Map<string, number>();
  (profile.samples ?? []).forEach((id, i) => {
    const f = byId.get(id)?.callFrame;
    const key = f ? `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}` : '?';
    spent.set(key, (spent.get(key) ?? 0) + (profile.timeDeltas?.[i] ?? 0) / 1000);
  });
  return [...spent.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 25)
    .map(([k, ms]) => `${ms.toFixed(1).padStart(8)} ms  ${k}`)
    .join('\n');
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: { data?: { frame?: string } };
}

/** Where the renderer's main thread spent the time after the data arrived (BENCH_TRACE=1), by event name. */
function traceTimes(trace: { traceEvents: TraceEvent[] }, dataAt: number): string {
  const events = trace.traceEvents;
  const nav = events.find((e) => e.name === 'navigationStart' || e.name === 'NavigationTimelineStart');
  const main = events.find((e) => e.name === 'thread_name' && (e as unknown as { args: { name: string } }).args.name === 'CrRendererMain');
  const from = nav ? nav.ts + dataAt * 1000 : 0;
  const spent = new Map<string, number>();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || (main && (e.pid !== main.pid || e.tid !== main.tid)) || e.ts < from) continue;
    spent.set(e.name, (spent.get(e.name) ?? 0) + e.dur / 1000);
  }
  return [...spent.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 20)
    .map(([k, ms]) => `${ms.toFixed(1).padStart(8)} ms  ${k}`)
    .join('\n');
}

test('dashboard and job list with 500 jobs', async ({ browser }, testInfo) => {
  const user = await createUser();
  const now = Date.now();
  const rows = Array.from({ length: 500 }, (_, i) =>
    jobRow(user.id, {
      title: `Bench job ${i}`,
      status: i % 5 === 0 ? 'failed' : 'succeeded',
      created_at: new Date(now - (500 - i) * 60_000).toISOString(),
      started_at: new Date(now - (500 - i) * 60_000).toISOString(),
      finished_at: new Date(now - (500 - i) * 60_000 + 30_000).toISOString(),
    }),
  );
  const jobs = await serviceInsert<{ id: string }>('jobs', rows);
  const newest = jobs[jobs.length - 1].id;
  const session = JSON.stringify(await passwordSession(user));

  const screens = [
    { name: 'dashboard', path: '/', ready: `document.querySelectorAll('#dash-recent tbody tr').length === 8 && (document.querySelector('#dash-view-all')?.textContent ?? '').includes('(500)')` },
    { name: 'job list', path: '/jobs', ready: `document.querySelectorAll('#jobs-list tbody tr').length === 500` },
    { name: 'job list, first screen', path: '/jobs', ready: `document.querySelectorAll('#jobs-list tbody tr').length >= 12` },
  ];
  const report: string[] = [];
  let flips = 0;
  for (const screen of screens) {
    const renders: number[] = [];
    const data: number[] = [];
    const applies: number[] = [];
    const plain: number[] = [];
    const plainPills: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
      const page = await context.newPage();
      await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
      await page.addInitScript(instrument);
      const profile = process.env.BENCH_PROFILE === '1' && run === 0 && screen.name === 'job list';
      const cdp = profile ? await context.newCDPSession(page) : undefined;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      const trace = process.env.BENCH_TRACE === '1' && run === 0 && screen.name === 'job list';
      if (trace) await browser.startTracing(page, { categories: ['devtools.timeline', 'blink', 'v8'] });
      const times = await firstRender(page, screen.path, screen.ready);
      if (cdp) console.log(selfTimes((await cdp.send('Profiler.stop')).profile));
      if (trace) console.log(traceTimes(JSON.parse(String(await browser.stopTracing())), times.data));
      renders.push(times.shown);
      data.push(times.data);
      if (run === 0) await page.screenshot({ path: testInfo.outputPath(`${screen.name.replace(/\W+/g, '-')}.png`) });
      if (screen.name === 'job list') {
        plain.push(await plainTable(page, false));
        plainPills.push(await plainTable(page, true));
      }
      // One realtime update of a shown job: from the change message to the pill on screen.
      await page.waitForTimeout(1500); // the channel is joined
      flips += 1;
      const target = flips % 2 ? 'running' : 'cancelled';
      const profileUpdate = process.env.BENCH_PROFILE === 'update' && screen.name === 'job list';
      const updateCdp = profileUpdate ? await context.newCDPSession(page) : undefined;
      if (updateCdp) {
        await updateCdp.send('Profiler.enable');
        await updateCdp.send('Profiler.setSamplingInterval', { interval: 100 });
        await updateCdp.send('Profiler.start');
      }
      await serviceUpdate('jobs', `id=eq.${newest}`, { status: target });
      const handle = await page.waitForFunction(
        ([rowId, status]) => {
          const w = window as unknown as { __changes: number[]; __pills: Map<string, { status: string; at: number }[]> };
          const pill = w.__pills.get(rowId)?.find((p) => p.status === status);
          const arrived = w.__changes.at(-1);
          return pill && arrived !== undefined ? pill.at - arrived : null;
        },
        [`job-row-${newest}`, target] as const,
        { timeout: 30_000 },
      );
      applies.push((await handle.jsonValue()) as number);
      if (updateCdp) console.log(selfTimes((await updateCdp.send('Profiler.stop')).profile));
      await context.close();
    }
    const afterData = renders.map((r, i) => r - data[i]);
    report.push(
      `${screen.name}: first render median ${fmt(median(renders))} (runs ${renders.map((r) => r.toFixed(0)).join(', ')}; ` +
        `the 500 jobs had arrived at ${fmt(median(data))}; shown ${fmt(median(afterData))} after the data, ` +
        `runs ${afterData.map((r) => r.toFixed(0)).join(', ')}); ` +
        `one realtime update applied median ${fmt(median(applies))}`,
    );
    if (plain.length > 0) {
      report.push(
        `  the same 500 rows as a plain table in the same page: median ${fmt(median(plain))}; ` +
          `with a design-system pill per row: median ${fmt(median(plainPills))}`,
      );
    }
  }

  // Latency: rows written with the worker's rights → pill changed on the open job list.
  const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
  const page = await context.newPage();
  await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
  await page.addInitScript(instrument);
  await firstRender(page, '/jobs', screens[1].ready);
  await page.waitForTimeout(1500);
  const latencies: number[] = [];
  const writes: number[] = [];
  const deliveries: number[] = [];
  for (let i = 0; i < UPDATES; i += 1) {
    const id = jobs[jobs.length - 2 - (i % 20)].id; // not the job the runs above flipped
    const status = Math.floor(i / 20) % 2 ? 'cancelled' : 'running';
    const written = Date.now();
    await serviceUpdate('jobs', `id=eq.${id}`, { status });
    writes.push(Date.now() - written);
    const handle = await page.waitForFunction(
      ([rowId, want, after]) => {
        const w = window as unknown as { __pills: Map<string, { status: string; wall: number }[]> };
        return w.__pills.get(rowId)?.find((p) => p.status === want && p.wall >= after)?.wall ?? null;
      },
      [`job-row-${id}`, status, written] as const,
      { timeout: 30_000 },
    );
    latencies.push(((await handle.jsonValue()) as number) - written);
    const arrived = await page.evaluate(
      (after) => (window as unknown as { __changesWall: number[] }).__changesWall.find((t) => t >= after) ?? NaN,
      written,
    );
    deliveries.push(arrived - written);
  }
  await context.close();
  report.push(
    `realtime latency (service-role write → pill on screen, ${UPDATES} updates): median ${fmt(median(latencies))}, p95 ${fmt(p95(latencies))} ` +
      `(the write answered after median ${fmt(median(writes))}; the change message reached the page after median ` +
      `${fmt(median(deliveries))}, p95 ${fmt(p95(deliveries))})`,
  );
  console.log(`\n${report.join('\n')}\n`);
});
