// Drives the real shell in a real window: launches it with a fresh home, talks to the
// fixture page through a collector on the loopback address, and uses the X tools
// (xdotool, xprop, xwininfo, import) the way a person's desktop would.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { cpSync, mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const root = resolve(new URL('../../..', import.meta.url).pathname);
export const build = process.env.CORVANE_BUILD_DIR ?? join(root, 'build/shell');
export const shellBinary = join(build, 'corvane-desktop');
export const testBinary = join(build, 'src/tests/corvane-desktop-test');
export const collectorPort = Number(process.env.CORVANE_SHELL_TEST_PORT ?? 54821);
export const artifacts = process.env.CORVANE_RESULTS
  ? join(process.env.CORVANE_RESULTS, 'shell-screenshots')
  : join(root, '.state/shell/screenshots');

export async function waitFor(what, check, { timeout = 15000, every = 50 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// Listens on a fixed port. A port in the machine's ephemeral range may be held for a
// moment by some other program's outgoing connection: try again until the deadline.
export async function listen(server, port, host = '127.0.0.1', { timeout = 15000 } = {}) {
  const attempt = () =>
    new Promise((resolveListen, rejectListen) => {
      server.once('error', rejectListen);
      server.listen(port, host, () => {
        server.off('error', rejectListen);
        resolveListen(true);
      });
    }).catch((error) => {
      if (error.code === 'EADDRINUSE') return false;
      throw error;
    });
  await waitFor(`port ${port} to be free`, attempt, { timeout, every: 200 });
}

// --- the collector the fixture page reports to ---------------------------------------
export function startCollector(port = collectorPort) {
  const jobs = [];        // scenarios waiting for a page to ask
  const pollers = [];     // pages waiting for a scenario
  const pending = new Map();
  const hellos = [];
  const events = [];
  const hits = [];
  let nextId = 1;

  const send = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(body));
  };
  const hand = () => {
    while (jobs.length && pollers.length) {
      const res = pollers.shift();
      if (res.destroyed || res.writableEnded) continue;
      send(res, 200, jobs.shift());
    }
  };
  const server = createServer((req, res) => {
    hits.push(req.url);
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const data = body ? JSON.parse(body) : null;
      if (req.url === '/next') {
        pollers.push(res);
        res.on('close', () => { const i = pollers.indexOf(res); if (i >= 0) pollers.splice(i, 1); });
        hand();
        return;
      }
      if (req.url === '/hello') hellos.push(data);
      else if (req.url === '/event') events.push(data.name);
      else if (req.url === '/result') {
        const p = pending.get(data.id);
        pending.delete(data.id);
        if (p) (data.ok ? p.resolve(data.value) : p.reject(new Error(`scenario failed: ${data.error}`)));
      }
      send(res, 200, {});
    });
  });
  return listen(server, port).then(() => ({
    port,
    hellos,
    events,
    hits,
    // Runs one scenario in the page and answers its result.
    run(scenario, args = {}, timeout = 20000) {
      const id = nextId++;
      const result = new Promise((res, rej) => {
        pending.set(id, { resolve: res, reject: rej });
        setTimeout(() => rej(new Error(`scenario ${scenario} timed out`)), timeout).unref();
      });
      jobs.push({ id, scenario, args });
      hand();
      return result;
    },
    async hello(count = 1) {
      await waitFor(`${count} page load(s)`, () => hellos.length >= count);
    },
    close() {
      for (const res of pollers) res.destroy();
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  }));
}

// --- the shell --------------------------------------------------------------------------
export function freshHome(name) {
  const home = mkdtempSync(join(tmpdir(), `corvane-${name}-`));
  // The downloads folder as a desktop configures it.
  mkdirSync(join(home, '.config'), { recursive: true });
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

export function shellEnv(home, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? '',
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
    HOME: home,
    LANG: 'C',
    LC_ALL: 'C',
    NO_AT_BRIDGE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    TMPDIR: tmpdir(),
    ...extra,
  };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

export function launch(binary, { home, args = [], env = {}, cwd } = {}) {
  const proc = spawn(binary, args, { env: shellEnv(home, env), stdio: ['ignore', 'pipe', 'pipe'], cwd });
  const shell = { proc, stdout: '', stderr: '', pids: [], exit: null };
  proc.stdout.on('data', (d) => {
    shell.stdout += d;
    shell.pids = [...shell.stdout.matchAll(/corvane-test-shell pid (\d+)/g)].map((m) => Number(m[1]));
  });
  proc.stderr.on('data', (d) => { shell.stderr += d; });
  // Resolves when the program has ended and everything it started with our pipes too.
  shell.closed = new Promise((r) => proc.on('close', (code, signal) => { shell.exit = { code, signal }; r(shell.exit); }));
  return shell;
}

export function launchFixture(collector, home, { args = [], env = {}, cwd } = {}) {
  return launch(testBinary, { home, env, cwd, args: ['--page', `index.html?port=${collector.port}`, ...args] });
}

// Ends the shell the way a desktop session does (SIGTERM: windows close, storage is written).
export async function stop(shell, timeout = 10000) {
  if (shell.exit) return shell.exit;
  const pids = shell.pids.length ? shell.pids : [shell.proc.pid];
  for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
  const timer = setTimeout(() => { for (const pid of pids) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } } },
    timeout);
  const exit = await shell.closed;
  clearTimeout(timer);
  return exit;
}

// --- the desktop --------------------------------------------------------------------------
export function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', env: process.env, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

// The window manager of the virtual display. `ready` resolves once it manages windows
// (its check window exists); `stop` resolves once it has ended, so that the next test
// file's window manager never meets this one.
export function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable', '--replace'], { stdio: 'ignore', env: process.env });
  const ended = new Promise((r) => wm.on('exit', r));
  const ready = waitFor('the window manager', () => {
    try {
      const check = x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').match(/window id # (0x[0-9a-f]+)/);
      return Boolean(check) && /Openbox/.test(x('xprop', '-id', check[1], '_NET_WM_NAME'));
    } catch {
      return false;
    }
  });
  return {
    ready,
    stop: () => {
      if (wm.exitCode === null && wm.signalCode === null) wm.kill('SIGTERM');
      return ended;
    },
  };
}

export async function mainWindow(title = 'Tavex Corvane') {
  return waitFor('the main window', () => {
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
      return ids[0];
    } catch {
      return undefined;
    }
  });
}

export function geometry(id) {
  const info = x('xwininfo', '-id', id);
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function screenshot(name, id) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  x('import', '-window', id ?? 'root', file);
  return file;
}

// The fraction of pixels in a screenshot that differ from its most common colour.
export function busyFraction(file) {
  const out = x('convert', file, '-format', '%c', 'histogram:info:-');
  const counts = out.split('\n').map((l) => Number(l.trim().split(':')[0])).filter((n) => n > 0);
  const total = counts.reduce((a, b) => a + b, 0);
  return 1 - Math.max(...counts) / total;
}

// Waits until the window shows a painted page (more than a plain background) and
// answers that screenshot's file.
export async function painted(name, id, { timeout = 30000 } = {}) {
  return waitFor(`${name}: a painted page`, () => {
    try {
      const file = screenshot(name, id);
      return busyFraction(file) > 0.0005 ? file : undefined;
    } catch {
      return undefined;  // the window is not viewable yet
    }
  }, { timeout, every: 200 });
}

export function cleanup(...dirs) {
  for (const d of dirs) if (d && existsSync(d)) rmSync(d, { recursive: true, force: true });
}

export function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// Serves the files of `source` (with `adjust(dir)` run over the copy) as the active web
// bundle of `home`, as if it had been installed and confirmed before.
export function installActiveBundle(home, version, source, adjust = () => {}) {
  const updates = join(home, '.local/share/com.tavex.corvane/web-updates');
  const dir = join(updates, version);
  cpSync(source, dir, { recursive: true });
  adjust(dir);
  writeFileSync(join(dir, '.corvane-bundle.json'), JSON.stringify({ version, native_api: 1 }));
  writeFileSync(join(updates, 'state.json'),
    JSON.stringify({ active: version, confirmed: true, launches: 0, staged: null, bad: [] }));
  return dir;
}

// A browser that appends what it was asked to open to opened.txt in `home`, made the
// default for web, mail and telephone addresses and folders.
export function installFakeBrowser(home) {
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  const script = join(home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\necho "$1" >> '${join(home, 'opened.txt')}'\n`, { mode: 0o755 });
  writeFileSync(join(apps, 'corvane-fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;',
    '',
  ].join('\n'));
  writeFileSync(join(home, '.config/mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=corvane-fake-browser.desktop',
    'x-scheme-handler/https=corvane-fake-browser.desktop', 'x-scheme-handler/mailto=corvane-fake-browser.desktop',
    'x-scheme-handler/tel=corvane-fake-browser.desktop', 'inode/directory=corvane-fake-browser.desktop', '',
  ].join('\n'));
}
