// The real program from start to end: its window, the embedded web client, storage that
// outlives a restart, the web-bundle rollback across launches, portable mode, and the
// fatal stop of a configuration without a window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync, readdirSync, chmodSync, renameSync,
  readlinkSync, realpathSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  startCollector, startWindowManager, freshHome, launch, launchFixture, stop, cleanup, mainWindow, geometry, x,
  painted, shellBinary, testBinary, waitFor, readJson, screenshot, busyFraction,
} from './harness.mjs';

let wm;
let collector;
const homes = [];

before(async () => {
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
});

after(async () => {
  await collector?.close();
  await wm?.stop();
  cleanup(...homes);
});

function home(name) {
  const h = freshHome(name);
  homes.push(h);
  return h;
}

const updatesDir = (h) => join(h, '.local/share/com.tavex.corvane/web-updates');

test('the main window: 1280 by 840, centred, no system frame, a minimum size and an icon', async () => {
  const h = home('window');
  const shell = launch(shellBinary, { home: h });
  try {
    const win = await mainWindow();
    const g = await waitFor('the mapped window', () => {
      const now = geometry(win);
      return now.width === 1280 ? now : undefined;
    });
    assert.deepEqual(g, { x: 160, y: 80, width: 1280, height: 840 });  // centred on the 1600x1000 screen
    // Decorations off: the window asks the window manager for no frame.
    const motif = x('xprop', '-id', win, '_MOTIF_WM_HINTS');
    assert.match(motif, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0, 0x0, 0x0/);
    const hints = x('xprop', '-id', win, 'WM_NORMAL_HINTS');
    assert.match(hints, /program specified minimum size: 960 by 640/);
    assert.match(x('xprop', '-id', win, '_NET_WM_ICON'), /Icon \(32 x 32\)/);
    assert.match(x('xprop', '-id', win, '_NET_WM_NAME'), /"Tavex Corvane"/);
    // The process keeps the program's name (naming the main thread would rename it).
    assert.equal(readFileSync(`/proc/${shell.proc.pid}/comm`, 'utf8'), 'corvane-desktop\n');
    assert.match(x('ps', '-o', 'comm=', '-p', String(shell.proc.pid)), /^corvane-desktop$/);
    // The embedded web client renders.
    await painted('embedded-web-client', win);
  } finally {
    assert.deepEqual(await stop(shell), { code: 0, signal: null });
  }
});

test('localStorage survives closing and starting the program again', async () => {
  const h = home('storage');
  const first = launchFixture(collector, h);
  await collector.hello(collector.hellos.length + 1);
  assert.deepEqual(await collector.run('storage', { key: 'survivor' }), { before: null, after: '1' });
  await stop(first);
  const second = launchFixture(collector, h);
  await collector.hello(collector.hellos.length + 1);
  assert.deepEqual(await collector.run('storage', { key: 'survivor' }), { before: '1', after: '2' });
  await stop(second);
});

// The shell's children named as WebKit's web process, with the program each runs.
function webProcesses(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== pid || readFileSync(`/proc/${entry}/comm`, 'utf8') !== 'WebKitWebProces\n') continue;
      found.push({ pid: Number(entry), exe: readlinkSync(`/proc/${entry}/exe`) });
    } catch { /* gone */ }
  }
  return found;
}

test('the web process starts as a copy of the program; once it ends, WebKit starts its own and the page loads again', async () => {
  const h = home('web-process');
  const loads = collector.hellos.length;
  const shell = launchFixture(collector, h);
  try {
    await collector.hello(loads + 1);
    const [first] = await waitFor('the web process', () => {
      const now = webProcesses(shell.proc.pid);
      return now.length ? now : undefined;
    });
    assert.equal(first.exe, realpathSync(testBinary));
    assert.deepEqual(await collector.run('storage', { key: 'copy' }), { before: null, after: '1' });
    // A crash: the shell loads the page again, in a web process WebKit starts itself.
    process.kill(first.pid, 'SIGKILL');
    await collector.hello(loads + 2);
    const [second] = await waitFor('a new web process', () => {
      const now = webProcesses(shell.proc.pid).filter((p) => p.pid !== first.pid);
      return now.length ? now : undefined;
    });
    assert.match(second.exe, /\/WebKitWebProcess$/);
    assert.deepEqual(await collector.run('storage', { key: 'copy' }), { before: '1', after: '2' });
    // The shell draws nothing with GL: without a GPU it loads no GL driver of its own, and
    // what it sets for that reaches no program it starts (the web process draws with EGL).
    const environment = readFileSync(`/proc/${second.pid}/environ`, 'utf8').split('\0');
    assert.deepEqual(environment.filter((e) => /^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/.test(e)), []);
    if (!existsSync('/dev/dri')) {
      assert.doesNotMatch(readFileSync(`/proc/${shell.proc.pid}/maps`, 'utf8'), /swrast_dri|libEGL_mesa|libGLX_mesa/);
    }
  } finally {
    assert.deepEqual(await stop(shell), { code: 0, signal: null });
  }
});

// Start-ups without the copy started ahead: WebKit starts its web process itself (its own
// program) and the page paints. Switched off or with another WebKit, the program relies on
// none of WebKit's inner workings (no libraries preloaded into its processes either); the
// same release without the entry point keeps the preload, which needs no entry point.
const ordinaryStarts = [
  { name: 'the ahead start switched off', binary: shellBinary, env: { CORVANE_WEB_PROCESS_AHEAD: '0' } },
  { name: 'no such entry point in the WebKit library', binary: testBinary,
    args: ['--webkit-entry', '_ZN6WebKit17NoSuchProcessMainEiPPc'], preload: true },
  { name: 'a WebKit release other than the one built against', binary: testBinary, args: ['--webkit-release', '1.0.0'],
    stderr: /WebKitGTK [\d.]+ is not the release 1\.0\.0 this program was built with/ },
];
for (const start of ordinaryStarts) {
  test(`${start.name}: WebKit starts its own web process and the window paints`, async () => {
    const h = home('ordinary-start');
    const loads = collector.hellos.length;
    const shell = start.binary === testBinary
      ? launchFixture(collector, h, { args: start.args, env: start.env })
      : launch(start.binary, { home: h, env: start.env });
    try {
      if (start.binary === testBinary) await collector.hello(loads + 1);
      const name = `ordinary-start-${start.name.replaceAll(' ', '-')}`;
      const win = await mainWindow();
      await painted(name, win);
      // The embedded client gets past its splash (a logo on a plain background) to the sign-in screen.
      if (start.binary === shellBinary) {
        await waitFor('the sign-in screen', () => busyFraction(screenshot(name, win)) > 0.2, { timeout: 30000, every: 200 });
      }
      const [web] = await waitFor('the web process', () => {
        const now = webProcesses(shell.proc.pid);
        return now.length ? now : undefined;
      });
      assert.match(web.exe, /\/WebKitWebProcess$/);
      const environment = readFileSync(`/proc/${web.pid}/environ`, 'utf8').split('\0');
      assert.deepEqual(environment.filter((e) => /^CORVANE_WEB_PROCESS_AHEAD_(PARENT|ENTRY)=/.test(e)), []);
      assert.equal(environment.some((e) => e.startsWith('LD_PRELOAD=')), Boolean(start.preload));
      // No copy of the program waits beside it.
      assert.deepEqual(webProcesses(shell.proc.pid).filter((p) => p.exe === realpathSync(start.binary)), []);
      if (start.stderr) assert.match(shell.stderr, start.stderr);
    } finally {
      assert.deepEqual(await stop(shell), { code: 0, signal: null });
    }
  });
}

test('app_restart starts the program again; a setting written just before survives', async () => {
  const h = home('restart');
  const shell = launchFixture(collector, h);
  const loads = collector.hellos.length;
  await collector.hello(loads + 1);
  await waitFor('the first pid', () => shell.pids.length === 1);
  collector.run('restart', { key: 'corvane-theme', value: '"light"' }).catch(() => {});  // the page may go before it reports
  await collector.hello(loads + 2);
  await waitFor('the second pid', () => shell.pids.length === 2);
  assert.notEqual(shell.pids[0], shell.pids[1]);
  const result = await collector.run('invoke', { command: 'web_update_status' });
  assert.equal(result.ok, true);
  assert.equal(await collector.run('read', { key: 'corvane-theme' }), '"light"');
  collector.run('close').catch(() => {});  // the page may go before it reports
  await shell.closed;
});

function installBundle(h, version, page) {
  const dir = join(updatesDir(h), version);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'index.html'), page);
  writeFileSync(join(dir, '.corvane-bundle.json'), JSON.stringify({ version, native_api: 1 }));
}

test('a bundle that never confirms is rolled back at the second launch, with its line', async () => {
  const h = home('rollback');
  installBundle(h, '0.3.0',
    '<!doctype html><body style="background:#fff"><h1 style="color:#803">Bundle 0.3.0</h1></body>');
  writeFileSync(join(updatesDir(h), 'state.json'),
    JSON.stringify({ active: null, confirmed: false, launches: 0, staged: '0.3.0', bad: [] }));

  const first = launch(shellBinary, { home: h });
  await painted('bundle-trial-launch', await mainWindow());
  assert.deepEqual(readJson(join(updatesDir(h), 'state.json')),
    { active: '0.3.0', confirmed: false, launches: 1, staged: null, bad: [] });
  await stop(first);
  assert.equal(first.stderr.includes('did not start'), false);

  const second = launch(shellBinary, { home: h });
  await mainWindow();
  await stop(second);
  assert.match(second.stderr, /^web update 0\.3\.0 did not start; rolling back$/m);
  assert.equal(readFileSync(join(updatesDir(h), 'state.json'), 'utf8'),
    '{\n  "active": null,\n  "confirmed": false,\n  "launches": 0,\n  "staged": null,\n  "bad": [\n    "0.3.0"\n  ]\n}');
  assert.deepEqual(readdirSync(updatesDir(h)), ['state.json']);
});

test('portable mode keeps every piece of data beside the executable, found through a link', async () => {
  const h = home('portable');
  const appDir = join(h, 'app');
  mkdirSync(appDir);
  copyFileSync(shellBinary, join(appDir, 'corvane-desktop'));
  chmodSync(join(appDir, 'corvane-desktop'), 0o755);
  writeFileSync(join(appDir, 'portable.txt'), '');
  mkdirSync(join(h, 'bin'));
  symlinkSync(join(appDir, 'corvane-desktop'), join(h, 'bin', 'corvane'));

  const shell = launch(join(h, 'bin', 'corvane'), { home: h });
  await mainWindow();
  await waitFor('the webview data', () => existsSync(join(appDir, 'data/webview')));
  await painted('portable', await mainWindow());
  await stop(shell);
  assert.ok(existsSync(join(appDir, 'data/web-updates/state.json')));
  assert.ok(existsSync(join(appDir, 'data/webview')));
  assert.equal(existsSync(join(h, '.local/share/com.tavex.corvane')), false);
  assert.equal(existsSync(join(h, 'bin', 'data')), false);
});

test('a web-updates folder that cannot be made still starts the embedded client', async () => {
  const h = home('readonly');
  mkdirSync(join(h, '.local/share'), { recursive: true });
  writeFileSync(join(h, '.local/share/com.tavex.corvane'), 'a file where the folder should be');
  const shell = launch(shellBinary, { home: h });
  await painted('readonly-data', await mainWindow());
  assert.deepEqual(await stop(shell), { code: 0, signal: null });
});

test('a configuration without a window stops at start-up, naming the reason', async () => {
  const h = home('nowindow');
  const shell = launch(testBinary, { home: h, args: ['--no-window'] });
  const exit = await shell.closed;
  assert.equal(exit.signal, 'SIGABRT');
  assert.match(shell.stderr, /^corvane-desktop: thread 'main' stopped at src\/[\w/]+\.cpp:\d+:\nfailed to set up the application: no window configured\n/);
});

test('without a display the program stops, saying why', async () => {
  const h = home('nodisplay');
  const shell = launch(shellBinary, { home: h, env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  const exit = await shell.closed;
  assert.equal(exit.signal, 'SIGABRT');
  assert.match(shell.stderr, /error while running the application: cannot open the display/);
});

test('after the program file was replaced, app_restart starts the new file', async () => {
  const h = home('replaced');
  const appDir = join(h, 'app');
  mkdirSync(appDir);
  const exe = join(appDir, 'corvane-desktop-test');
  copyFileSync(testBinary, exe);
  chmodSync(exe, 0o755);
  const shell = launch(exe, { home: h, args: ['--page', `index.html?port=${collector.port}`] });
  const loads = collector.hellos.length;
  await collector.hello(loads + 1);
  // An application update puts a new file in place; the running one is now deleted.
  copyFileSync(testBinary, `${exe}.new`);
  chmodSync(`${exe}.new`, 0o755);
  renameSync(`${exe}.new`, exe);
  assert.match(readlinkSync(`/proc/${shell.proc.pid}/exe`), / \(deleted\)$/);
  collector.run('restart', { key: 'k', value: 'v' }).catch(() => {});  // the page may go before it reports
  await collector.hello(loads + 2);
  await waitFor('the second pid', () => shell.pids.length === 2);
  assert.equal(readlinkSync(`/proc/${shell.pids[1]}/exe`), exe);
  collector.run('close').catch(() => {});  // the page may go before it reports
  await shell.closed;
});
