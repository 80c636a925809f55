// The frameless window: moving it by its drag regions, maximizing by a double press,
// resizing from its edges, the resize events, minimizing, printing, closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, geometry, waitFor, x,
  screenshot, painted,
} from './harness.mjs';

let collector;
let wm;
let home;
let shell;
let win;

before(async () => {
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
  home = freshHome('window');
  shell = launchFixture(collector, home);
  await collector.hello();
  win = await mainWindow();
  await collector.run('painted');
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  await wm?.stop();
  cleanup(home);
});

const pointer = (...args) => x('xdotool', ...args);

const seen = (name) => collector.events.filter((e) => e === name).length;

// Presses the primary button at a point, drags by (dx, dy) in small steps and releases.
// A press inside the page (`inPage`) first waits until the page has seen it, and so
// has asked for a move where the press is on a drag region; a press on the window's
// edge goes to the shell alone.
async function press(px, py, dx, dy, { inPage = true } = {}) {
  pointer('mousemove', String(px), String(py));
  const downs = seen('mousedown');
  pointer('mousedown', '1');
  if (inPage) await waitFor('the page to see the press', () => seen('mousedown') > downs);
  for (let i = 1; i <= 10; i += 1) {
    pointer('mousemove', String(px + Math.round((dx * i) / 10)), String(py + Math.round((dy * i) / 10)));
    await sleep(20);  // the pace of a hand
  }
  pointer('mouseup', '1');
}

async function isMaximized() {
  return (await collector.run('invoke', { command: 'window.is_maximized' })).value;
}

test('a press on a drag region moves the window; interactive and excluded parts do not', async () => {
  const layout = await collector.run('layout');
  assert.equal(layout.dpr, 1);
  const cases = [
    ['the strip itself', layout.strip.x + 100, layout.strip.y + 20, true],
    ['a button in the strip', layout.stripButton.x + 10, layout.stripButton.y + 10, false],
    ['deep inside the deep region', layout.deep.x + 50, layout.deep.y + 90, true],
    ['a button in the deep region', layout.deepButton.x + 10, layout.deepButton.y + 10, false],
    ['an excluded child of the deep region', layout.deepOff.x + 30, layout.deepOff.y + 40, false],
    ['outside every region', 700, 400, false],
  ];
  for (const [name, cx, cy, moves] of cases) {
    const start = geometry(win);
    const ups = seen('mouseup');
    await press(start.x + cx, start.y + cy, 60, 40);
    // A move ends where the pointer was released; a press that moves nothing is over
    // once the page has seen the release.
    const end = moves
      ? await waitFor(`${name} to move the window`, () => {
        const g = geometry(win);
        return Math.abs(g.x - start.x - 60) <= 2 && Math.abs(g.y - start.y - 40) <= 2 ? g : undefined;
      }, { timeout: 5000 }).catch(() => geometry(win))
      : await waitFor(`the page to see the release (${name})`, () => seen('mouseup') > ups && geometry(win));
    if (moves) {
      assert.ok(Math.abs(end.x - start.x - 60) <= 2 && Math.abs(end.y - start.y - 40) <= 2,
        `${name}: moved by ${end.x - start.x},${end.y - start.y}`);
    } else {
      assert.deepEqual([end.x, end.y], [start.x, start.y], name);
    }
  }
});

test('a double press on a drag region toggles maximize, and the page hears of every change', async () => {
  const layout = await collector.run('layout');
  assert.equal(await isMaximized(), false);
  const seenBefore = (await collector.run('resizes')).length;
  const g = geometry(win);
  pointer('mousemove', String(g.x + layout.strip.x + 150), String(g.y + 20));
  pointer('click', '--repeat', '2', '--delay', '60', '1');
  await waitFor('the window to maximize', async () => await isMaximized(), { timeout: 5000 });
  const big = await waitFor('the maximized size', () => {
    const now = geometry(win);
    return now.width >= 1590 ? now : undefined;
  }, { timeout: 5000 });
  assert.ok(big.width >= 1590, `maximized width ${big.width}`);
  screenshot('window-maximized');
  pointer('mousemove', '600', '20');
  pointer('click', '--repeat', '2', '--delay', '60', '1');
  await waitFor('the window to restore', async () => !(await isMaximized()), { timeout: 5000 });
  await waitFor('the restored size', () => geometry(win).width === 1280, { timeout: 5000 });
  const seen = await collector.run('resizes');
  assert.ok(seen.length >= seenBefore + 2, `resize events: ${JSON.stringify(seen)}`);
  assert.ok(seen.some((s) => s.width >= 1590), 'an event carries the maximized size');
});

test('the window is resized from its edges and never below its minimum size', async () => {
  x('xdotool', 'windowmove', '--sync', win, '100', '60');
  const g = geometry(win);
  assert.deepEqual([g.x, g.y, g.width, g.height], [100, 60, 1280, 840]);
  await press(g.x + g.width - 2, g.y + 300, 100, 0, { inPage: false });
  await waitFor('a wider window', () => geometry(win).width === g.width + 100, { timeout: 3000 });
  const wider = geometry(win);
  await press(wider.x + wider.width - 2, wider.y + 300, -800, 0, { inPage: false });
  await waitFor('the minimum width', () => geometry(win).width === 960, { timeout: 3000 });
  const narrow = geometry(win);
  await press(narrow.x + 300, narrow.y + narrow.height - 2, 0, -500, { inPage: false });
  await waitFor('the minimum height', () => geometry(win).height === 640, { timeout: 3000 });
  const small = geometry(win);
  // The bottom-right corner resizes both ways at once.
  await press(small.x + small.width - 3, small.y + small.height - 3, 120, 80, { inPage: false });
  await waitFor('a larger window', () => {
    const now = geometry(win);
    return now.width === 1080 && now.height === 720;
  }, { timeout: 3000 });
});

test('minimize, and toggle maximize from the page', async () => {
  assert.deepEqual(await collector.run('invoke', { command: 'window.toggle_maximize' }), { ok: true, value: null });
  await waitFor('maximized', async () => await isMaximized(), { timeout: 5000 });
  await collector.run('invoke', { command: 'window.toggle_maximize' });
  await waitFor('restored', async () => !(await isMaximized()), { timeout: 5000 });
  await collector.run('invoke', { command: 'window.minimize' });
  await waitFor('minimized', async () => (await collector.run('invoke', { command: 'window.is_minimized' })).value,
    { timeout: 5000 });
  x('xdotool', 'windowactivate', '--sync', win);
  await waitFor('shown again', async () => !(await collector.run('invoke', { command: 'window.is_minimized' })).value,
    { timeout: 5000 });
});

test('export_pdf opens the print dialog; commands sent meanwhile wait for it', async () => {
  const result = collector.run('exportPdf', {}, 30000);
  await waitFor('the print request', () => collector.events.includes('status-requested'));
  const dialog = await waitFor('the print dialog', () => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', '^Print$').split('\n')[0];
    } catch {
      return undefined;
    }
  });
  await painted('print-dialog', dialog);
  x('xdotool', 'windowactivate', '--sync', dialog);
  x('xdotool', 'key', 'Escape');
  const outcome = await result;
  // The status call arrived during the dialog and was answered after it.
  assert.deepEqual(outcome.order, ['export_pdf', 'status']);
  assert.equal(outcome.answer, 'printDialog');
  assert.equal(outcome.statusKeys.length, 10);
  assert.equal(outcome.afterprints, 1, 'the page hears afterprint after a cancelled dialog');
  assert.deepEqual(await collector.run('invoke', { command: 'web_update_confirm' }), { ok: true, value: null });
});

test('printing uses an A4 page with 2 cm margins', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-print-'));
  const pdf = join(dir, 'page.pdf');
  try {
    assert.deepEqual(await collector.run('invoke', { command: 'test.print_to_file', args: { path: pdf } }, 30000),
      { ok: true, value: null });
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    assert.match(info, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
    assert.match(info, /Pages:\s+1/);
    const bbox = execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' });
    const words = [...bbox.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)<\/word>/g)];
    assert.deepEqual(words.map((w) => w[3]), ['Printed', 'sample', 'text'], 'only the print root is printed');
    const [xMin, yMin] = [Number(words[0][1]), Number(words[0][2])];
    // 2 cm = 56.7 pt, plus the page's own 0 px body margin and the line's leading.
    assert.ok(xMin >= 56 && xMin <= 60, `left edge at ${xMin} pt`);
    assert.ok(yMin >= 56 && yMin <= 66, `top edge at ${yMin} pt`);
  } finally {
    cleanup(dir);
  }
});

test('closing the window ends the program', async () => {
  collector.run('close').catch(() => {});  // the page may go before it reports
  const exit = await shell.closed;
  assert.deepEqual(exit, { code: 0, signal: null });
});
