// The web-view layer on the fixture page, in a real window under a window manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, screenshot, x,
} from './harness.mjs';

// Visible top-level windows of the shell (dialogs included).
function mainWindowCount() {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--pid', String(shell.proc.pid)).split('\n').filter(Boolean).length;
  } catch {
    return 0;
  }
}

let collector;
let wm;
let home;
let shell;

before(async () => {
  wm = startWindowManager();
  collector = await startCollector();
  home = freshHome('fixture');
  shell = launchFixture(collector, home);
  await collector.hello();
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  await wm?.stop();
  cleanup(home);
});

test('the page runs in a secure context of its own origin, with the bridge and the policy', async () => {
  const facts = await collector.run('facts');
  assert.equal(facts.isDesktop, true);
  assert.equal(facts.bridgeEnumerable, false);
  assert.equal(facts.bridgeFrozen, true);
  assert.equal(facts.secure, true);
  assert.equal(facts.subtle, true);
  assert.match(facts.href, /^corvane:\/\/localhost\/index\.html\?port=\d+$/);
  assert.doesNotMatch(facts.userAgent, /Mac/);
  // The page's own inline script is allowed by its hash; one it did not ship is blocked.
  assert.equal(facts.shippedInlineRan, true);
  assert.equal(facts.injectedInlineRan, false);
  assert.ok(facts.violations.some((v) => v.directive.startsWith('script-src')), JSON.stringify(facts.violations));
  // No hash in style-src, so inline styles keep working.
  assert.equal(facts.inlineStyleWidth, '123px');
  await collector.run('painted');
  screenshot('fixture-page', await mainWindow());
});

test('module workers and blob workers load from the app origin', async () => {
  const { module, blob } = await collector.run('workers');
  assert.deepEqual(module, { doubled: 42, from: 'corvane://localhost/worker-module.js' });
  assert.equal(blob, 42);
});

test('WebAssembly streams from a response with its real content type', async () => {
  const wasm = await collector.run('wasm');
  assert.deepEqual(wasm, { contentType: 'application/wasm', cacheControl: 'no-store', sum: 5 });
});

test('web_update_status answers its keys in order', async () => {
  const status = await collector.run('status');
  assert.deepEqual(status.keys,
    ['appVersion', 'nativeApi', 'embeddedWebVersion', 'webVersion', 'fromUpdate', 'staged', 'dev', 'portable',
      'declined', 'cannotUpdate']);
  assert.equal(status.json, '{"appVersion":"0.2.2","nativeApi":1,"embeddedWebVersion":"0.2.1","webVersion":"0.2.1",'
    + '"fromUpdate":false,"staged":null,"dev":false,"portable":false,"declined":null,"cannotUpdate":null}');
});

test('a large raw body reaches the shell whole, with its headers', async () => {
  const size = 64 * 1024 * 1024 + 7;
  const { answer, expected } = await collector.run('bigPost', { size }, 60000);
  assert.deepEqual(answer, { raw: true, size, sha256: expected, header: 'raw body' });
});

test('channel messages arrive in the order they were sent, from another thread', async () => {
  const result = await collector.run('channel', { count: 500 });
  assert.deepEqual(result, { answer: { sent: 500 }, received: 500, inOrder: true });
});

test('failures reach the page as plain message strings', async () => {
  const cases = [
    // A platform operation outside the window's capability is refused.
    [{ command: 'dialog.message', args: { message: 'hi' } }, 'the command dialog.message is not allowed for this window'],
    [{ command: 'no_such_command' }, 'unknown command no_such_command'],
    [{ command: 'Web_update_status' }, 'unknown command Web_update_status'],
    [{ command: 'web_update_apply' }, 'no update is staged'],
    [{ command: 'web_update_status', args: [1, 2] }, 'the arguments of command web_update_status must be a JSON object'],
    [{ command: 'export_pdf', args: { path: 7 } },
      'invalid argument `path` of command export_pdf: expected a string or null'],
    [{ command: 'web_update_install' }, 'missing x-version'],
    [{ command: 'app_update_check', args: { endpoint: 'http://example.com/x.json' } },
      'The configured updater endpoint must use a secure protocol like `https`.'],
    [{ command: 'app_update_install', args: { endpoint: 'https://example.com/x.json' } },
      'invalid argument `onProgress` of command app_update_install: expected a channel'],
  ];
  for (const [call, message] of cases) {
    const result = await collector.run('invoke', call);
    assert.deepEqual(result, { ok: false, error: message, type: 'string' }, JSON.stringify(call));
  }
  const ok = await collector.run('invoke', { command: 'web_update_confirm' });
  assert.deepEqual(ok, { ok: true, value: null });
});

test('alert and confirm show nothing, and the message dialog is refused', async () => {
  const before = mainWindowCount();
  assert.equal(before, 1);
  const result = await collector.run('dialogs');
  assert.equal(result.alerted, true);
  assert.equal(result.confirmed, false);
  assert.deepEqual(result.message,
    { ok: false, error: 'the command dialog.message is not allowed for this window', type: 'string' });
  assert.equal(mainWindowCount(), before);
});

test('the page cannot leave the app origin or open windows', async () => {
  const remote = `http://127.0.0.1:${collector.port}/remote-page`;
  const nav = await collector.run('navigate', { url: remote });
  assert.match(nav.href, /^corvane:\/\/localhost\//);
  const popup = await collector.run('windowOpen', { url: remote });
  assert.equal(popup.opened, false);
  assert.ok(!collector.hits.includes('/remote-page'), 'no request reached the remote page');
  assert.equal(mainWindowCount(), 1);
});
