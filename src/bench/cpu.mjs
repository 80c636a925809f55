// CPU time of the shell and every process it started (the web and network processes
// among them) over 10 s of a screen left alone: the sign-in screen, and the dashboard of
// a signed-in user with the local backend's demo data. Run by src/bench/run.sh inside a
// virtual display with a window manager. Median of CORVANE_BENCH_CPU_RUNS (3).
//
// The dashboard needs a local backend: a stack of its own on CORVANE_PORT + 45 (and + 46),
// started and stopped here, and the web client built for it (the bench build admits the
// port); without CORVANE_BENCH_DASHBOARD=1 only the sign-in screen is measured.
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { descendants } from './processes.mjs';

const root = new URL('../..', import.meta.url).pathname;
const build = process.env.CORVANE_BUILD_DIR ?? join(root, 'build/shell');
const runs = Number(process.env.CORVANE_BENCH_CPU_RUNS ?? 3);
const port = Number(process.env.CORVANE_BENCH_PORT ?? 54822);
const basePort = Number(process.env.CORVANE_PORT ?? 54421);
const window = 10000;
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const reportScript = join(dirname(fileURLToPath(import.meta.url)), 'page_report.js');

let paintWaiter = null;
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
    if (req.url === '/paint') paintWaiter?.(JSON.parse(body));
  });
});
await new Promise((r) => server.listen(port, '127.0.0.1', r));

// User and system time of each process of the family, in seconds, by process id.
function cpuTimes(pid) {
  const times = new Map();
  for (const p of descendants(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      times.set(p, (Number(fields[11]) + Number(fields[12])) / ticks);
    } catch { /* gone */ }
  }
  return times;
}

// Starts the bench shell, waits for the page's report of a usable sign-in form (when
// asked to) and then `settle` ms, and answers the CPU seconds its processes used over the
// next 10 s.
async function measure(env, args, { waitForPaint, settle }) {
  const home = mkdtempSync(join(tmpdir(), 'corvane-bench-cpu-'));
  const paint = new Promise((resolve) => { paintWaiter = resolve; });
  if (env.prepare) env.prepare(home);
  const proc = spawn(join(build, 'src/bench/corvane-desktop-bench'), args, {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1',
      CORVANE_BENCH_PAGE_REPORT: reportScript, ...env.vars },
    stdio: 'ignore',
  });
  if (waitForPaint) await Promise.race([paint, sleep(60000)]);
  await sleep(settle);
  const before = cpuTimes(proc.pid);
  const start = performance.now();
  await sleep(window);
  const after = cpuTimes(proc.pid);
  const elapsed = (performance.now() - start) / 1000;
  // CORVANE_BENCH_SCREENSHOTS=<dir>: what the screen showed, to look at.
  if (process.env.CORVANE_BENCH_SCREENSHOTS) {
    mkdirSync(process.env.CORVANE_BENCH_SCREENSHOTS, { recursive: true });
    execFileSync('import', ['-window', 'root', join(process.env.CORVANE_BENCH_SCREENSHOTS, `${env.name}.png`)]);
  }
  let used = 0;
  const each = [];
  for (const [p, t] of after) {
    used += t - (before.get(p) ?? 0);
    try { each.push(`${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(t - (before.get(p) ?? 0)).toFixed(2)}`); } catch { /* gone */ }
  }
  if (process.env.CORVANE_BENCH_VERBOSE) console.log(`  ${env.name}: ${each.join(', ')}`);
  const ended = new Promise((r) => proc.on('close', r));
  const members = descendants(proc.pid);
  proc.kill('SIGTERM');
  for (const p of members.slice(1)) { try { process.kill(p, 'SIGTERM'); } catch { /* gone */ } }
  await Promise.race([ended, sleep(5000).then(() => proc.kill('SIGKILL'))]);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return (used * window) / 1000 / elapsed;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const row = (name, list) => `${name.padEnd(30)} ${median(list).toFixed(2).padStart(6)} s CPU in 10 s `
  + `(${(median(list) * 10).toFixed(0)}% of one core; runs: ${list.map((v) => v.toFixed(2)).join(', ')})`;

const shellVars = Object.fromEntries((process.env.CORVANE_BENCH_SHELL_ENV ?? '').split(',').filter(Boolean)
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));

const signIn = [];
for (let i = 0; i < runs; i += 1) signIn.push(await measure({ name: `sign-in-${i}`, vars: shellVars }, [String(port)], { waitForPaint: true, settle: 3000 }));
console.log(row('sign-in screen', signIn));

if (process.env.CORVANE_BENCH_DASHBOARD === '1') {
  const work = mkdtempSync(join(tmpdir(), 'corvane-bench-dashboard-'));
  const stackPort = basePort + 45;
  const stackEnv = { ...process.env, CORVANE_STATE: join(work, 'stack'), CORVANE_PORT: String(stackPort),
    CORVANE_PG_PORT: String(basePort + 46), CORVANE_WORKER: '0' };
  const backend = `http://127.0.0.1:${stackPort}`;
  const key = 'sb_publishable_corvaneLocalDevelopmentKey00000';
  try {
    execFileSync(join(root, 'scripts/stack.sh'), ['up'], { env: stackEnv, stdio: 'ignore' });
    const dist = join(work, 'dist');
    execFileSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error', '--bypass-lock'], {
      cwd: join(root, 'web'), env: { ...process.env, VITE_CORVANE_BACKEND_URL: backend, VITE_CORVANE_PUBLISHABLE_KEY: key },
      stdio: 'ignore',
    });
    const accounts = JSON.parse(readFileSync(join(work, 'stack/demo-accounts.json'), 'utf8'));
    const dashboard = [];
    for (let i = 0; i < runs; i += 1) {
      // A fresh session per run, stored where the client keeps it, with the client built for
      // this backend as the active web bundle.
      const session = await (await fetch(`${backend}/auth/v1/token?grant_type=password`, {
        method: 'POST', headers: { apikey: key, 'content-type': 'application/json' },
        body: JSON.stringify({ email: accounts.user.email, password: accounts.user.password }),
      })).json();
      const prepare = (home) => {
        const updates = join(home, '.local/share/com.tavex.corvane/web-updates');
        const dir = join(updates, '9.9.0');
        mkdirSync(updates, { recursive: true });
        cpSync(dist, dir, { recursive: true });
        writeFileSync(join(dir, '.corvane-bundle.json'), JSON.stringify({ version: '9.9.0', native_api: 1 }));
        writeFileSync(join(updates, 'state.json'),
          JSON.stringify({ active: '9.9.0', confirmed: true, launches: 0, staged: null, bad: [] }));
      };
      dashboard.push(await measure({ name: `dashboard-${i}`, prepare, vars: { ...shellVars, CORVANE_BENCH_SESSION: JSON.stringify(session) } },
        // The dashboard has read and drawn its data well before this.
        [String(port), String(stackPort)], { waitForPaint: false, settle: 10000 }));
    }
    console.log(row('idle dashboard (signed in)', dashboard));
  } finally {
    spawnSync(join(root, 'scripts/stack.sh'), ['down'], { env: stackEnv, stdio: 'ignore' });
    rmSync(work, { recursive: true, force: true });
  }
}
server.close();
