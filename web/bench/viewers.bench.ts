// Benchmark of the STEP and DXF viewers in headless Chromium (software WebGL), through
// the viewer harness page: STEP import time in the worker and time to the first frame
// for the demo model and a model of about 200 000 triangles, with the page's long tasks
// until the whole model is shown; DXF time to the first frame for 50 000 entities; the
// time hostile drawings take to their failure text, with the page's peak memory;
// memory after ten viewers were opened and closed. Figures are printed, nothing is
// asserted.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, type Page } from '@playwright/test';
import { repoRoot } from '../e2e/support/env';
import { demoOutputs, falseCountDrawing, hatchFloodDrawing, nestedBlocksDrawing } from '../e2e/viewers/fixtures';
import { openHarness, openViewer, serveHarness, softwareGl } from '../e2e/viewers/harness';

test.use({ launchOptions: softwareGl(['--enable-precise-memory-info', '--js-flags=--expose-gc']) });

/** Plates with round holes, about 211 000 triangles in 16 parts, from the demo worker's STEP writer. */
function platesModel(): Buffer {
  return execFileSync('node', ['--import', 'tsx', join(import.meta.dirname, 'perforated-plate.mjs'), '4', '11'], {
    cwd: join(repoRoot, 'backend'),
    maxBuffer: 64 * 1024 * 1024,
  });
}

/** Waits until the viewer has left its loading state (a drawing without a layer table shows no layer button). */
async function settled(page: Page, serial: number): Promise<void> {
  const viewer = page.locator(`#viewer-${serial}`);
  await viewer.locator('.mr-viewer__canvas canvas').waitFor({ state: 'attached', timeout: 600_000 });
  await viewer.locator('.mr-viewer__overlay').waitFor({ state: 'detached', timeout: 600_000 });
  // A large model appears over a few frames.
  await viewer.locator('.mr-viewer__canvas:not([data-revealing])').waitFor({ timeout: 600_000 });
}

/** Chromium's renderer processes started by this test worker (not other runs on the machine). */
function ownRenderers(): number[] {
  const parents = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const descends = (pid: number): boolean => {
    for (let p = parents.get(pid); p && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    try {
      return descends(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}

/** The largest peak resident size (MiB) of those renderer processes: the page with its workers. */
function rendererPeakMiB(): number {
  let peak = 0;
  for (const pid of ownRenderers()) {
    try {
      const kib = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      peak = Math.max(peak, kib / 1024);
    } catch {
      // ended meanwhile
    }
  }
  return Math.round(peak);
}

/** A drawing of `count` entities: lines on eight layers and a text every hundred entities. */
function bigDrawing(count: number): Buffer {
  const out: string[] = ['0\nSECTION\n2\nENTITIES\n'];
  for (let i = 0; i < count; i++) {
    const layer = `L${i % 8}`;
    if (i % 100 === 99) out.push(`0\nTEXT\n8\n${layer}\n10\n${i % 250}\n20\n${Math.floor(i / 250)}\n30\n0\n40\n0.5\n1\nT${i}\n`);
    else out.push(`0\nLINE\n8\n${layer}\n10\n${i % 250}\n20\n${Math.floor(i / 250)}\n30\n0\n11\n${(i % 250) + 0.8}\n21\n${Math.floor(i / 250) + 0.8}\n31\n0\n`);
  }
  out.push('0\nENDSEC\n0\nEOF\n');
  return Buffer.from(out.join(''));
}

async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { longTasks: Array<{ start: number; duration: number }> };
    w.longTasks = [];
    new PerformanceObserver((list) =>
      list.getEntries().forEach((e) => w.longTasks.push({ start: e.startTime, duration: Math.round(e.duration) })),
    ).observe({ type: 'longtask' });
  });
}

/** The long tasks seen since the last call: all of them, and those that ran wholly while the worker imported. */
const longTasks = (page: Page) =>
  page.evaluate(() => {
    const tasks = (window as unknown as { longTasks: Array<{ start: number; duration: number }> }).longTasks.splice(0);
    const importing = performance.getEntriesByName('step-import').at(-1);
    const during = importing
      ? tasks.filter((t) => t.start >= importing.startTime && t.start + t.duration <= importing.startTime + importing.duration)
      : [];
    return { all: tasks.map((t) => t.duration), duringImport: during.map((t) => t.duration) };
  });
const summary = (durations: number[]) =>
  `${durations.length} (longest ${Math.max(0, ...durations)} ms${durations.length > 1 ? `; all: ${durations.join(', ')} ms` : ''})`;
const measures = (page: Page, name: string) =>
  page.evaluate((n) => performance.getEntriesByName(n).map((e) => Math.round(e.duration)), name);

interface TraceEvent {
  ph: string;
  name: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string };
}

/**
 * The page's main-thread tasks over 50 ms in a Chromium trace. Unlike the long-task
 * observer, these include a frame's commit, where the page waits for the software GL to
 * finish drawing before it reads the canvas back.
 */
function mainThreadTasks(trace: Buffer): number[] {
  const events = (JSON.parse(trace.toString('utf8')) as { traceEvents: TraceEvent[] }).traceEvents;
  const main = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  return events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && main.has(`${e.pid}:${e.tid}`) && (e.dur ?? 0) > 50_000)
    .map((e) => Math.round(e.dur! / 1000));
}

let stopHarness: () => void = () => {};
test.beforeAll(async () => {
  stopHarness = await serveHarness();
});
test.afterAll(() => stopHarness());

test('STEP: import and first frame', async ({ page, browser }) => {
  const files = { 'demo.step': demoOutputs().step, 'plates.step': platesModel() };
  await openHarness(page, files);
  await watchLongTasks(page);
  for (const [name, serial] of [
    ['demo.step', 1],
    ['plates.step', 2],
  ] as const) {
    await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline'] });
    const started = Date.now();
    await openViewer(page, 'step', name);
    await settled(page, serial);
    const total = Date.now() - started;
    // The frame that shows the whole model is committed after the viewer says it is shown.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
    const traced = mainThreadTasks(await browser.stopTracing());
    const info = await page.locator(`#viewer-${serial} .mr-viewer__info`).textContent();
    const [imported, frame] = [(await measures(page, 'step-import')).at(-1), (await measures(page, 'step-first-frame')).at(-1)];
    const tasks = await longTasks(page);
    console.log(
      `[bench] STEP ${name} (${(files[name].length / 1024).toFixed(0)} KiB): ${info}; import in the worker ${imported} ms, ` +
        `model and first frame ${frame} ms, open to fully shown ${total} ms; long tasks over 50 ms while the worker imported: ${summary(tasks.duringImport)}, ` +
        `from opening until the whole model is shown: ${summary(tasks.all)}; ` +
        `main-thread tasks over 50 ms in a trace, frames included: ${summary(traced)}`,
    );
  }
});

test('DXF: first frame of 50 000 entities, and memory after ten viewers', async ({ page }) => {
  const demo = demoOutputs();
  const files = { 'big.dxf': bigDrawing(50_000), 'demo.dxf': demo.dxf, 'demo.step': demo.step };
  await openHarness(page, files);
  await watchLongTasks(page);
  const started = Date.now();
  await openViewer(page, 'dxf', 'big.dxf');
  await settled(page, 1);
  const tasks = await longTasks(page);
  console.log(`[bench] DXF 50 000 entities: open to first frame ${Date.now() - started} ms; long tasks over 50 ms: ${summary(tasks.all)}`);
  await page.evaluate(() => window.closeViewer());

  const heap = () =>
    page.evaluate(async () => {
      (window as unknown as { gc(): void }).gc();
      await new Promise((r) => setTimeout(r, 200));
      (window as unknown as { gc(): void }).gc();
      return (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;
    });
  const rounds: number[] = [await heap()];
  for (let i = 2; i <= 21; i++) {
    await openViewer(page, i % 2 ? 'dxf' : 'step', i % 2 ? 'demo.dxf' : 'demo.step');
    await settled(page, i);
    await page.evaluate(() => window.closeViewer());
    if (i % 4 === 1) rounds.push(await heap());
  }
  console.log(`[bench] JS heap after closing viewers (MB, every two DXF and two STEP viewers): ${rounds.map((b) => (b / 1048576).toFixed(1)).join(' → ')}`);
});

test('DXF: hostile drawings to their failure text, and the peak memory of the page', async ({ page }) => {
  const files = {
    'false-count.dxf': Buffer.from(falseCountDrawing()),
    'nested-blocks.dxf': Buffer.from(nestedBlocksDrawing()),
    'hatch-flood.dxf': Buffer.from(hatchFloodDrawing()),
  };
  await openHarness(page, files);
  const before = rendererPeakMiB();
  for (const [serial, name] of [
    [1, 'false-count.dxf'],
    [2, 'nested-blocks.dxf'],
    [3, 'hatch-flood.dxf'],
  ] as const) {
    const started = Date.now();
    await openViewer(page, 'dxf', name);
    const failure = page.locator(`#viewer-${serial} .mr-viewer__overlay ix-message-bar`);
    await failure.waitFor({ timeout: 600_000 });
    console.log(
      `[bench] DXF ${name} (${files[name].length} bytes): failure text after ${Date.now() - started} ms ` +
        `("${(await failure.textContent())?.trim()}"); renderer peak resident size ${rendererPeakMiB()} MiB (${before} MiB before the first drawing)`,
    );
  }
});
