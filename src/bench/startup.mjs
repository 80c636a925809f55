// Cold start to first contentful paint and to a usable sign-in form of the real web
// client, and the memory (PSS) of all processes after start: the shell (with its web
// process started ahead, and with WebKit's own start, CORVANE_WEB_PROCESS_AHEAD=0) against
// Debian's chromium in --app mode on the same built files served from disk. Median of several
// runs, each with fresh profile folders. Run by src/bench/run.sh inside a virtual display
// with a window manager.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { descendants } from './processes.mjs';

const root = new URL('../..', import.meta.url).pathname;
const build = process.env.CORVANE_BUILD_DIR ?? join(root, 'build/shell');
const dist = process.env.CORVANE_BENCH_DIST ?? join(root, 'web/dist');
const runs = Number(process.env.CORVANE_BENCH_RUNS ?? 5);
const port = Number(process.env.CORVANE_BENCH_PORT ?? 54822);
const settle = 3000;

// The page's report (page_report.js), put into the browser's page; the shell's bench build
// reads the same file (CORVANE_BENCH_PAGE_REPORT).
const reportScript = join(dirname(fileURLToPath(import.meta.url)), 'page_report.js');
const observer = readFileSync(reportScript, 'utf8').replaceAll('@PORT@', String(port));

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml', '.woff': 'font/woff', '.woff2': 'font/woff2', '.json': 'application/json',
};

let paintWaiter = null;
const server = createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/paint') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => { res.writeHead(204, { 'access-control-allow-origin': '*' }).end(); paintWaiter?.(JSON.parse(body)); });
    return;
  }
  // The same files, from disk, for the browser; the page reports its paint the same way.
  const path = normalize(decodeURIComponent(req.url.split('?')[0])).replace(/^(\.\.[/\\])+/, '');
  let file = join(dist, path === '/' ? 'index.html' : path);
  if (!existsSync(file)) file = join(dist, 'index.html');
  let body = readFileSync(file);
  if (file.endsWith('index.html')) body = Buffer.from(String(body).replace('<head>', `<head><script>${observer}</script>`));
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
  res.end(body);
});
await new Promise((r) => server.listen(port, '127.0.0.1', r));

function pssMB(pid) {
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      kb += Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
    } catch { /* gone */ }
  }
  return kb / 1024;
}

async function measure(command, args, env) {
  const paint = new Promise((resolve) => { paintWaiter = resolve; });
  const start = performance.timeOrigin + performance.now();
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  const timeout = sleep(60000).then(() => ({ fcp: NaN, origin: NaN, response: NaN, ready: NaN, form: NaN }));
  const painted = await Promise.race([paint, timeout]);
  await sleep(settle);
  const pss = pssMB(proc.pid);
  const ended = new Promise((r) => proc.on('close', r));
  const family = descendants(proc.pid);
  proc.kill('SIGTERM');
  // Helpers that outlive their parent would keep writing into the profile folder.
  for (const pid of family.slice(1)) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
  await Promise.race([ended, sleep(5000).then(() => proc.kill('SIGKILL'))]);
  return {
    fcp: painted.fcp - start,
    pss,
    // Where the time went: start to navigation (process, toolkit, web process), index.html;
    // from index.html on: to the first paint, to the document's scripts run (the paint may
    // come before), to the usable sign-in form.
    phases: [painted.origin - start, painted.response - painted.origin, painted.fcp - painted.response,
      painted.ready ? painted.ready - painted.response : NaN, painted.form - painted.response],
    form: painted.form - start,
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const results = { shell: [], shellOrdinary: [], chromium: [] };
// CORVANE_BENCH_SHELL_ENV: extra variables for the shell (NAME=value,...), to try a setting.
const shellEnv = Object.fromEntries((process.env.CORVANE_BENCH_SHELL_ENV ?? '').split(',').filter(Boolean)
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
for (let i = 0; i < runs; i += 1) {
  const home = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  results.shell.push(await measure(join(build, 'src/bench/corvane-desktop-bench'), [String(port)],
    { HOME: home, XDG_DATA_HOME: '', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1', CORVANE_BENCH_PAGE_REPORT: reportScript, ...shellEnv }));
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  // The same without the web process started ahead (and without the preloaded libraries):
  // WebKit's own start, what the program falls back to with another WebKit release.
  const ordinaryHome = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  results.shellOrdinary.push(await measure(join(build, 'src/bench/corvane-desktop-bench'), [String(port)],
    { HOME: ordinaryHome, XDG_DATA_HOME: '', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1', CORVANE_BENCH_PAGE_REPORT: reportScript,
      ...shellEnv, CORVANE_WEB_PROCESS_AHEAD: '0' }));
  rmSync(ordinaryHome, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });

  const profile = mkdtempSync(join(tmpdir(), 'corvane-bench-chromium-'));
  results.chromium.push(await measure('chromium', [
    `--app=http://127.0.0.1:${port}/`, `--user-data-dir=${profile}`, '--no-sandbox', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu',
    '--no-default-browser-check', '--window-size=1280,840',
  ], { HOME: profile }));
  try { rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in the temporary folder */ }
}
server.close();

const row = (name, list) => {
  const fcp = median(list.map((r) => r.fcp));
  const pss = median(list.map((r) => r.pss));
  const phase = (i) => median(list.map((r) => r.phases[i])).toFixed(0);
  const form = median(list.map((r) => r.form));
  return `${name.padEnd(22)} first paint ${fcp.toFixed(0).padStart(5)} ms   PSS ${pss.toFixed(0).padStart(5)} MB   `
    + `sign-in form ${form.toFixed(0).padStart(5)} ms\n`
    + `${''.padEnd(22)} (runs: ${list.map((r) => `${r.fcp.toFixed(0)}ms/${r.pss.toFixed(0)}MB/${r.form.toFixed(0)}ms`).join(', ')})\n`
    + `${''.padEnd(22)} start to navigation ${phase(0)} ms, index.html ${phase(1)} ms; after it: `
    + `first paint ${phase(2)} ms, scripts and styles run ${phase(3)} ms, sign-in form ${phase(4)} ms`;
};
console.log(`web client: ${dist}, ${runs} cold starts each, PSS ${settle / 1000} s after the sign-in form`);
console.log(row(`corvane-desktop${process.env.CORVANE_BENCH_SHELL_ENV ? ' *' : ''}`, results.shell));
console.log(row('  ahead start off', results.shellOrdinary));
if (process.env.CORVANE_BENCH_SHELL_ENV) console.log(`* with ${process.env.CORVANE_BENCH_SHELL_ENV}`);
console.log(row('chromium --app (disk)', results.chromium));
