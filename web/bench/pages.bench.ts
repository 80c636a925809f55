// The new-job form with 20 agents and 50 workers: time from navigation to a
// usable form, and the JavaScript the page adds (its own chunk). The workers
// page with 200 workers of three engines each: first render, and one live
// heartbeat from the change message to the card on screen.
import { brotliCompressSync, constants } from 'node:zlib';
import { test, type Page } from '@playwright/test';
import { createUser, passwordSession, serviceCall } from '../e2e/support/backend';
import { storeBeforeLoad } from '../e2e/support/app';
import { serviceInsert, serviceUpdate } from '../e2e/support/data';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const UPDATES = Number(process.env.BENCH_UPDATES || 21);

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;
const kib = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;

const ENGINES = ['claude-code', 'codex', 'gemini-cli'];

function engineStatus(i: number, checkedAt: string) {
  const status: Record<string, unknown> = {};
  ENGINES.forEach((engine, e) => {
    status[engine] = {
      subscription: e === 1 && i % 4 === 0 ? { kind: 'none', label: '' } : { kind: 'pro', label: 'Pro' },
      limits: [
        { id: 'five_hour', label: '5-hour', used_percent: (i * 7 + e * 13) % 120, resets_at: checkedAt },
        { id: 'weekly', label: 'Weekly', used_percent: (i * 3 + e * 29) % 101, resets_at: checkedAt },
      ],
      checked_at: checkedAt,
      efforts: e === 0 ? [{ value: 'low', name: 'Low' }, { value: 'high', name: 'High' }] : [],
      effort_default: e === 0 ? 'high' : null,
    };
  });
  return status;
}

function workerRows(prefix: string, count: number, agents: string[]) {
  const now = new Date().toISOString();
  return Array.from({ length: count }, (_, i) => ({
    name: `${prefix}-${String(i).padStart(3, '0')}`,
    status: i % 3 === 0 ? 'busy' : 'idle',
    last_heartbeat_at: now,
    version: '1.0.0',
    engines: ENGINES,
    engine_status: engineStatus(i, now),
    capabilities: { os: 'linux', arch: 'x86_64', builtin_agents: agents.slice(0, 2 + (i % 8)) },
  }));
}

/** In the page: note when each realtime change of the watched worker arrives (page clock). */
function instrument() {
  const w = window as unknown as { __workerChanges: number[]; __watchId?: string };
  w.__workerChanges = [];
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.includes('"postgres_changes"') && e.data.includes('"table":"workers"') && w.__watchId && e.data.includes(w.__watchId)) {
          w.__workerChanges.push(performance.now());
        }
      });
    }
  } as typeof WebSocket;
}

async function open(page: Page, path: string, ready: string): Promise<number> {
  await page.goto(`/#${path}`);
  await page.waitForFunction(ready, undefined, { polling: 'raf', timeout: 120_000 });
  return page.evaluate(() => performance.now());
}

test('new-job form with 20 agents and 50 workers; workers page with 200 workers', async ({ browser }) => {
  const user = await createUser();
  const session = JSON.stringify(await passwordSession(user));
  const report: string[] = [];

  // 20 enabled agents in all (the seeded two and 18 more), 50 workers in all that run them.
  const seededAgents = await serviceCall<{ id: string; enabled: boolean }[]>('/rest/v1/builtin_agents?select=id,enabled');
  const more = 20 - seededAgents.filter((a) => a.enabled).length;
  const benchAgents = Array.from({ length: more }, (_, i) => ({
    id: `bench-agent-${String(i).padStart(2, '0')}`,
    name: { 'zh-CN': `测试代理 ${i}`, en: `Bench agent ${i}` },
    summary: { 'zh-CN': '基准测试用的代理。', en: 'An agent for the benchmark.' },
    enabled: true,
    sort_order: 100 + i,
    input_extensions: ['.dxf', '.step'],
    efforts: i % 2 ? null : ['low', 'medium', 'high'],
    default_effort: i % 2 ? null : 'medium',
  }));
  await serviceInsert('builtin_agents', benchAgents);
  const agentIds = ['ostrevan', 'quillon', ...benchAgents.map((a) => a.id)];
  const existing = await serviceCall<unknown[]>('/rest/v1/workers?select=id');
  await serviceInsert('workers', workerRows('bench-form', 50 - existing.length, agentIds));

  {
    const loads: number[] = [];
    const navigations: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
      const page = await context.newPage();
      await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
      // A usable form: every agent tile, every worker choice, the buttons upgraded.
      const ready = `document.querySelectorAll('.mr-agent-tile').length === 20 &&
        document.querySelectorAll('#new-job-worker ix-select-item').length >= 50 &&
        document.querySelector('#new-job-submit-btn')?.classList.contains('hydrated') &&
        document.querySelector('#new-job-artifacts')?.classList.contains('hydrated')`;
      loads.push(await open(page, '/jobs/new', ready));

      // From the dashboard: the time from the click on "new job" to the usable form, and the script it fetched.
      await page.goto('/#/');
      await page.waitForFunction(`document.querySelector('#dash-new-job-btn')?.classList.contains('hydrated')`);
      const started = await page.evaluate(() => performance.now());
      await page.locator('#dash-new-job-btn').click();
      await page.waitForFunction(ready, undefined, { polling: 'raf', timeout: 60_000 });
      navigations.push((await page.evaluate(() => performance.now())) - started);
      await context.close();
    }
    // The chunk on its own: a context that never opened the form, then the click.
    const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
    const page = await context.newPage();
    await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
    await page.goto('/#/');
    await page.waitForFunction(`document.querySelector('#dash-new-job-btn')?.classList.contains('hydrated')`);
    const fetched: Promise<{ url: string; bytes: Buffer }>[] = [];
    page.on('response', (r) => {
      if (r.url().endsWith('.js')) fetched.push(r.body().then((bytes) => ({ url: r.url(), bytes })));
    });
    await page.locator('#dash-new-job-btn').click();
    await page.waitForSelector('#new-job-submit-btn');
    const files = await Promise.all(fetched);
    const chunk = {
      files: files.map((f) => f.url.split('/').pop()!),
      raw: files.reduce((n, f) => n + f.bytes.length, 0),
      brotli: files.reduce(
        (n, f) => n + brotliCompressSync(f.bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
        0,
      ),
    };
    await context.close();
    report.push(
      `new-job form, 20 agents and 50 workers: from navigation (full page load, signed in) to a usable form median ` +
        `${fmt(median(loads))} (runs ${loads.map((x) => x.toFixed(0)).join(', ')}); from the dashboard's button median ` +
        `${fmt(median(navigations))}; the page adds ${chunk.files.length} script file(s) (${chunk.files.join(', ')}): ` +
        `${kib(chunk.raw)}, ${kib(chunk.brotli)} with brotli`,
    );
  }

  // 200 workers in all, three engines each.
  const now = await serviceCall<unknown[]>('/rest/v1/workers?select=id');
  const added = await serviceInsert<{ id: string }>('workers', workerRows('bench-page', 200 - now.length, agentIds));
  const target = added[0].id;
  {
    const renders: number[] = [];
    const everything: number[] = [];
    const applies: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
      const page = await context.newPage();
      await storeBeforeLoad(page, { 'corvane-auth': session, 'corvane-locale': 'en' });
      await page.addInitScript(instrument);
      // First screen: the first batch of cards drawn and upgraded; then all 200.
      renders.push(await open(page, '/workers', `document.querySelectorAll('.mr-worker.hydrated').length >= 24`));
      await page.waitForFunction(`document.querySelectorAll('.mr-worker.hydrated').length === 200`, undefined, { polling: 'raf', timeout: 120_000 });
      everything.push(await page.evaluate(() => performance.now()));
      await page.evaluate((id) => ((window as unknown as { __watchId?: string }).__watchId = id), target);
      await page.waitForTimeout(1500); // the channel is joined
      // Heartbeats: each flips the worker between busy and idle, so its pill changes.
      for (let i = 0; i < Math.max(1, Math.floor(UPDATES / RUNS)); i += 1) {
        const card = `worker-card-${target}`;
        const before = await page.evaluate((id) => document.getElementById(id)?.querySelector('ix-pill')?.textContent ?? '', card);
        const next = before.includes('Busy') ? 'idle' : 'busy';
        const want = next === 'busy' ? 'Busy' : 'Idle';
        const seen = await page.evaluate(() => (window as unknown as { __workerChanges: number[] }).__workerChanges.length);
        await page.evaluate(
          ([id, text]) => {
            const w = window as unknown as { __shown?: number };
            w.__shown = undefined;
            const observer = new MutationObserver(() => {
              if ((document.getElementById(id)?.querySelector('ix-pill')?.textContent ?? '').includes(text)) {
                w.__shown = performance.now();
                observer.disconnect();
              }
            });
            observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          },
          [card, want] as const,
        );
        await serviceUpdate('workers', `id=eq.${target}`, { status: next, last_heartbeat_at: new Date().toISOString() });
        const handle = await page.waitForFunction(
          (count) => {
            const w = window as unknown as { __workerChanges: number[]; __shown?: number };
            return w.__shown !== undefined && w.__workerChanges.length > count ? w.__shown - w.__workerChanges[count] : null;
          },
          seen,
          { timeout: 30_000 },
        );
        applies.push((await handle.jsonValue()) as number);
      }
      await context.close();
    }
    report.push(
      `workers page, 200 workers with 3 engines each: first screen of cards (from navigation, signed in) median ${fmt(median(renders))} ` +
        `(runs ${renders.map((x) => x.toFixed(0)).join(', ')}), all 200 cards median ${fmt(median(everything))}; one live heartbeat, change message → card on screen, ` +
        `median ${fmt(median(applies))} over ${applies.length}`,
    );
  }

  console.log(`\n${report.join('\n')}\n`);
});
