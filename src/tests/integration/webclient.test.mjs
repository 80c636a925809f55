// The real web client in the real shell (its production build served as the active web
// bundle, with the fixture's reporter added to its page): the window chrome it draws,
// its three window buttons, and the drag strip of the sign-in screen, pressed with the
// pointer the way a person does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  root, startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, geometry, waitFor, x,
  screenshot, painted, installActiveBundle,
} from './harness.mjs';

let wm;
let collector;
let home;
let shell;
let win;

// The web client's build with the fixture's reporter script, as the active bundle.
function installWebClient(h) {
  installActiveBundle(h, '9.1.0', join(root, 'web/dist'), (dir) => {
    cpSync(join(root, 'src/tests/shell/fixture/fixture.js'), join(dir, 'fixture.js'));
    const page = readFileSync(join(dir, 'index.html'), 'utf8');
    writeFileSync(join(dir, 'index.html'),
      page.replace('</head>', '<script type="module" src="/fixture.js"></script></head>'));
  });
}

const element = (selector) => waitFor(`the page's ${selector}`, () => collector.run('element', { selector }));
const isMaximized = async () => (await collector.run('invoke', { command: 'window.is_maximized' })).value;
const pointer = (...args) => x('xdotool', ...args);

async function clickAt(selector) {
  const el = await element(selector);
  const g = geometry(win);
  pointer('mousemove', '--sync', String(Math.round(g.x + el.x + el.width / 2)), String(Math.round(g.y + el.y + el.height / 2)));
  pointer('click', '1');
}

// Presses, moves by (dx, dy) and releases. With `untilMoved`, the pointer stays down near
// the end point, stirring a pixel, until the window follows (the page's request for the
// move may reach the shell after the first motions), and ends exactly at the end point.
async function pressAndMove(px, py, dx, dy, untilMoved = false) {
  const start = geometry(win);
  pointer('mousemove', '--sync', String(px), String(py));
  pointer('mousedown', '1');
  for (let i = 1; i <= 10; i += 1) {
    pointer('mousemove', String(px + Math.round((dx * i) / 10)), String(py + Math.round((dy * i) / 10)));
    await sleep(20);
  }
  if (untilMoved) {
    let k = 0;
    await waitFor('the window to follow the pointer', () => {
      k += 1;
      pointer('mousemove', String(px + dx + (k % 2)), String(py + dy));
      const g = geometry(win);
      return g.x !== start.x || g.y !== start.y;
    }, { timeout: 5000, every: 50 });
    pointer('mousemove', String(px + dx), String(py + dy));
  }
  await sleep(100);
  pointer('mouseup', '1');
}

before(async () => {
  assert.ok(existsSync(join(root, 'web/dist/index.html')), 'the web client is built');
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
  home = freshHome('webclient');
  installWebClient(home);
  shell = launchFixture(collector, home);
  await collector.hello();
  win = await mainWindow();
  await element('#window-close-btn');
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  await wm?.stop();
  cleanup(home);
});

test('inside the shell the client draws a frameless chrome; its user agent names no Mac', async () => {
  assert.equal(await collector.run('rootAttribute', { name: 'data-window-chrome' }), 'frameless');
  const facts = await collector.run('agent');
  assert.equal(facts.isDesktop, true);
  assert.doesNotMatch(facts.userAgent, /Mac/);
  // The three buttons sit in the top right corner, in order.
  const ids = ['#window-minimize-btn', '#window-maximize-btn', '#window-close-btn'];
  const buttons = [];
  for (const id of ids) buttons.push(await element(id));
  const g = geometry(win);
  assert.equal(Math.round(buttons[2].x + buttons[2].width), g.width);
  assert.ok(buttons[0].x < buttons[1].x && buttons[1].x < buttons[2].x);
  assert.equal(buttons[0].y, 0);
  screenshot('web-client-window-buttons', win);
});

test('the middle button maximizes and restores, and follows the window state', async () => {
  const before = await element('#window-maximize-btn');
  assert.equal(before.glyphParts, 1);
  await clickAt('#window-maximize-btn');
  await waitFor('the window to maximize', isMaximized, { timeout: 5000 });
  const restore = await waitFor('the restore glyph', async () => {
    const el = await element('#window-maximize-btn');
    return el.glyphParts === 2 ? el : undefined;
  });
  assert.notEqual(restore.label, before.label);
  await waitFor('the page laid out for the whole screen', async () => {
    const close = await element('#window-close-btn');
    return close.x + close.width >= geometry(win).width - 1 && geometry(win).width >= 1590;
  });
  await painted('web-client-maximized', win);
  screenshot('web-client-maximized', win);
  await clickAt('#window-maximize-btn');
  await waitFor('the window to restore', async () => !(await isMaximized()), { timeout: 5000 });
  await waitFor('the maximize glyph again', async () => (await element('#window-maximize-btn')).label === before.label);
});

test('the strip moves the window and a double press maximizes; the language button does not move it', async () => {
  const start = geometry(win);
  // An empty part of the strip, left of the window buttons and clear of the sign-in form.
  await pressAndMove(start.x + 400, start.y + 20, 70, 30, true);
  const moved = await waitFor('the window at rest', () => {
    const g = geometry(win);
    return g.x === start.x + 70 && g.y === start.y + 30 ? g : undefined;
  }, { timeout: 3000 }).catch(() => geometry(win));
  assert.ok(Math.abs(moved.x - start.x - 70) <= 2 && Math.abs(moved.y - start.y - 30) <= 2,
    `moved by ${moved.x - start.x},${moved.y - start.y}`);

  const lang = await element('#auth-lang-btn');
  await pressAndMove(moved.x + lang.x + lang.width / 2, moved.y + lang.y + lang.height / 2, 60, 40);
  await sleep(300);
  const still = geometry(win);
  assert.deepEqual([still.x, still.y], [moved.x, moved.y]);

  pointer('mousemove', '--sync', String(still.x + 400), String(still.y + 20));
  pointer('click', '--repeat', '2', '--delay', '60', '1');
  await waitFor('a double press to maximize', isMaximized, { timeout: 5000 });
  await waitFor('the restore glyph', async () => (await element('#window-maximize-btn')).glyphParts === 2);
  await clickAt('#window-maximize-btn');
  await waitFor('restored', async () => !(await isMaximized()), { timeout: 5000 });
});

test('minimize, then close ends the program', async () => {
  await clickAt('#window-minimize-btn');
  await waitFor('minimized', async () => (await collector.run('invoke', { command: 'window.is_minimized' })).value,
    { timeout: 5000 });
  x('xdotool', 'windowactivate', '--sync', win);
  await waitFor('shown again', async () => !(await collector.run('invoke', { command: 'window.is_minimized' })).value,
    { timeout: 5000 });
  await clickAt('#window-close-btn');
  const exit = await shell.closed;
  assert.deepEqual(exit, { code: 0, signal: null });
});
