// The whole road in the real shell: the web client, built against a local backend with
// its demo data, is signed in and opens a finished job; its outputs are downloaded into
// the downloads folder and shown in a stand-in file manager, a link of its Markdown
// report opens in a stand-in browser, and the report is exported to an A4 PDF through
// the print dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  root, build, startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, geometry,
  waitFor, x, screenshot, painted, installActiveBundle, installFakeBrowser,
} from './harness.mjs';

const basePort = Number(process.env.CORVANE_PORT ?? 54421);
const work = mkdtempSync(join(tmpdir(), 'corvane-client-files-'));
const stackEnv = {
  ...process.env,
  CORVANE_STATE: join(work, 'stack'),
  CORVANE_PORT: String(basePort + 35),
  CORVANE_PG_PORT: String(basePort + 36),
  CORVANE_WORKER: '0',
};
const backend = `http://127.0.0.1:${basePort + 35}`;
const publishableKey = 'sb_publishable_corvaneLocalDevelopmentKey00000';

let wm;
let collector;
let home;
let shell;
let win;
let fm;
let fmOut = '';
let job;
let report;
const downloads = () => join(home, 'Downloads');
const opened = () => (existsSync(join(home, 'opened.txt')) ? readFileSync(join(home, 'opened.txt'), 'utf8') : '');

async function service(path) {
  const env = Object.fromEntries(execFileSync(join(root, 'scripts/stack.sh'), ['env'], { env: stackEnv, encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)));
  const response = await fetch(`${backend}${path}`, {
    headers: { apikey: env.CORVANE_SERVICE_KEY, authorization: `Bearer ${env.CORVANE_SERVICE_KEY}` },
  });
  return response.json();
}

const element = (selector) =>
  waitFor(`the page's ${selector}`, () => collector.run('element', { selector, scroll: true }), { timeout: 20000 });

async function click(selector) {
  const el = await element(selector);
  const g = geometry(win);
  x('xdotool', 'mousemove', String(Math.round(g.x + el.x + el.width / 2)), String(Math.round(g.y + el.y + el.height / 2)));
  x('xdotool', 'click', '1');
}

before(async () => {
  execFileSync(join(root, 'scripts/stack.sh'), ['up'], { env: stackEnv, stdio: 'ignore' });
  const dist = join(work, 'dist');
  execFileSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'error', '--bypass-lock'], {
    cwd: join(root, 'web'),
    env: { ...process.env, VITE_CORVANE_BACKEND_URL: backend, VITE_CORVANE_PUBLISHABLE_KEY: publishableKey },
    stdio: 'ignore',
  });
  const accounts = JSON.parse(readFileSync(join(work, 'stack/demo-accounts.json'), 'utf8'));
  const users = await service('/auth/v1/admin/users');
  const user = (users.users ?? users).find((u) => u.email === accounts.user.email);
  [job] = await service(`/rest/v1/jobs?owner_id=eq.${user.id}&title=eq.Bracket%20A&select=id`);
  [report] = await service(`/rest/v1/job_artifacts?job_id=eq.${job.id}&kind=eq.output&name=eq.report.md&select=id`);
  const session = await (await fetch(`${backend}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: publishableKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: accounts.user.email, password: accounts.user.password }),
  })).json();

  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
  home = freshHome('client-files');
  installFakeBrowser(home);
  installActiveBundle(home, '9.3.0', dist, (dir) => {
    cpSync(join(root, 'src/tests/shell/fixture/fixture.js'), join(dir, 'fixture.js'));
    const page = readFileSync(join(dir, 'index.html'), 'utf8');
    writeFileSync(join(dir, 'index.html'),
      page.replace('</head>', '<script type="module" src="/fixture.js"></script></head>'));
  });
  fm = spawn(join(build, 'src/tests/corvane-fake-file-manager'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  fm.stdout.on('data', (d) => { fmOut += d; });
  await waitFor('the file manager', () => fmOut.includes('ready'));
  // Started in its home, where the print dialog's file printer writes by default.
  shell = launchFixture(collector, home, { cwd: home });
  await collector.hello();
  win = await mainWindow();
  // Signed in as after an earlier visit, on the finished job's page.
  collector.run('storeAndReload', { key: 'corvane-auth', value: JSON.stringify(session), hash: `#/jobs/${job.id}` })
    .catch(() => {});
  await collector.hello(2);
  await element(`#download-${report.id}`);
});

after(async () => {
  if (shell) await stop(shell);
  fm?.kill();
  await collector?.close();
  await wm?.stop();
  spawnSync(join(root, 'scripts/stack.sh'), ['down'], { env: stackEnv, stdio: 'ignore' });
  cleanup(home, work);
});

test('an output downloads into the downloads folder, again under "(2)", and is shown in the file manager', async () => {
  await click(`#download-${report.id}`);
  await waitFor('the download', () => readdirSync(downloads()).includes('report.md'), { timeout: 20000 });
  await click(`#download-${report.id}`);
  await waitFor('the second download', () => readdirSync(downloads()).includes('report (2).md'), { timeout: 20000 });
  assert.equal(readFileSync(join(downloads(), 'report (2).md'), 'utf8'), readFileSync(join(downloads(), 'report.md'), 'utf8'));
  await painted('client-files-saved', win);
  screenshot('client-files-saved', win);
  await click('.mr-show-in-folder');
  await waitFor('the file manager to show it', () => fmOut.includes('ShowItems'), { timeout: 10000 });
  // The notice of either save shows its own file.
  assert.match(fmOut, new RegExp(`ShowItems file://${downloads()}/report(%20\\(2\\))?\\.md\n`));
  await waitFor('only the two files', () => readdirSync(downloads()).sort().join('|') === 'report (2).md|report.md');
});

test("a link of the Markdown report opens in the system's browser", async () => {
  // The saved notices close by themselves once the pointer has left them.
  const g = geometry(win);
  x('xdotool', 'mousemove', String(g.x + 300), String(g.y + 300));
  await waitFor('the notices to close', async () => (await collector.run('element', { selector: '.mr-show-in-folder' })) === null,
    { timeout: 20000 });
  await click(`#view-${report.id}`);
  await click(`#viewer-${report.id} .mr-markdown a[href^="https://"]`);
  await waitFor('the browser', () => opened().includes('https://'), { timeout: 10000 });
});

test('the Markdown report exports to an A4 PDF with its text, through the print dialog', async () => {
  await click(`#viewer-${report.id}-pdf`);
  const dialog = await waitFor('the print dialog', () => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', '^Print$').split('\n')[0];
    } catch {
      return undefined;
    }
  }, { timeout: 20000 });
  await painted('client-files-print-dialog', dialog);
  x('xdotool', 'windowactivate', '--sync', dialog);
  x('xdotool', 'key', 'Down');  // the only printer here: Print to File
  x('xdotool', 'key', 'Return');
  const pdf = join(home, 'output.pdf');
  await waitFor('the PDF', () => existsSync(pdf) && x('pdfinfo', pdf).includes('Pages:'), { timeout: 30000 });
  assert.match(x('pdfinfo', pdf), /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
  const text = x('pdftotext', pdf, '-');
  assert.match(text, /Report: Bracket A/);
  assert.doesNotMatch(text, /Corvane/, 'only the document is printed');
  await waitFor('the print root removed', async () => (await collector.run('element', { selector: '#mr-print-root' })) === null);
});
