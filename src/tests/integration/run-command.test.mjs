// The run command's build for a local backend on a port other than the default one: the
// web client and the program built the way scripts/run.sh builds them, and the demo user
// signing in through the real window with the pointer and the keyboard, as a person does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  root, build, startCollector, startWindowManager, freshHome, launch, launchFixture, stop, cleanup, mainWindow,
  geometry, waitFor, x, screenshot, installActiveBundle, busyFraction,
} from './harness.mjs';

const basePort = Number(process.env.CORVANE_PORT ?? 54421);
const stackPort = basePort + 40;
const work = mkdtempSync(join(tmpdir(), 'corvane-run-command-'));
const stackEnv = {
  ...process.env,
  CORVANE_STATE: join(work, 'stack'),
  CORVANE_PORT: String(stackPort),
  CORVANE_PG_PORT: String(basePort + 41),
  CORVANE_WORKER: '0',
};
const backend = `http://127.0.0.1:${stackPort}`;
const publishableKey = 'sb_publishable_corvaneLocalDevelopmentKey00000';
const dist = join(work, 'dist');
// Kept between runs, so that the next build only builds what changed.
const programBuild = join(build, 'run-command');

let wm;
let collector;
let program;
let accounts;
const homes = [];

function home(name) {
  const h = freshHome(name);
  homes.push(h);
  return h;
}

async function demoUser() {
  const env = Object.fromEntries(execFileSync(join(root, 'scripts/stack.sh'), ['env'], { env: stackEnv, encoding: 'utf8' })
    .trim().split('\n').map((l) => l.replace(/^export /, '').split(/=(.*)/s).slice(0, 2)));
  const key = env.CORVANE_SERVICE_KEY.replace(/^['"]|['"]$/g, '');
  const response = await fetch(`${backend}/auth/v1/admin/users`, { headers: { apikey: key, authorization: `Bearer ${key}` } });
  const users = await response.json();
  return (users.users ?? users).find((u) => u.email === accounts.user.email);
}

before(async () => {
  // The collector's port first: the stack's long-lived connections take ports of their own.
  collector = await startCollector();
  execFileSync(join(root, 'scripts/stack.sh'), ['up'], { env: stackEnv, stdio: 'ignore' });
  accounts = JSON.parse(readFileSync(join(work, 'stack/demo-accounts.json'), 'utf8'));
  // The run command's build step, for this stack's port.
  const built = spawnSync(join(root, 'scripts/build-desktop.sh'), ['--dist', dist, '--build', programBuild], {
    env: { ...stackEnv, VITE_CORVANE_BACKEND_URL: '', VITE_CORVANE_PUBLISHABLE_KEY: publishableKey, CORVANE_BUILD_JOBS: '4' },
    encoding: 'utf8',
  });
  assert.equal(built.status, 0, built.stderr);
  program = built.stdout.trim().split('\n').at(-1);
  wm = startWindowManager();
  await wm.ready;
}, { timeout: 900000 });

after(async () => {
  await collector?.close();
  await wm?.stop();
  spawnSync(join(root, 'scripts/stack.sh'), ['down'], { env: stackEnv, stdio: 'ignore' });
  cleanup(...homes, work);
});

// Where the sign-in form's fields are in a window of the configured size: the same build,
// with the fixture's reporter added, served as the active bundle of the test variant of
// the shell (whose policy admits the reporter's port), measured by WebKit itself.
async function formLayout() {
  const h = home('run-command-layout');
  installActiveBundle(h, '9.4.0', dist, (dir) => {
    cpSync(join(root, 'src/tests/shell/fixture/fixture.js'), join(dir, 'fixture.js'));
    const page = readFileSync(join(dir, 'index.html'), 'utf8');
    writeFileSync(join(dir, 'index.html'), page.replace('</head>', '<script type="module" src="/fixture.js"></script></head>'));
  });
  const shell = launchFixture(collector, h);
  try {
    await collector.hello();
    const element = (selector) => waitFor(`the page's ${selector}`, () => collector.run('element', { selector }));
    return { email: await element('#auth-email'), password: await element('#auth-password') };
  } finally {
    await stop(shell);
  }
}

test("the run command's build for another port: the demo user signs in through the window", async () => {
  assert.match(readFileSync(join(dist, 'index.html'), 'utf8'), new RegExp(`content="${backend}"`));
  const fields = await formLayout();
  // The demo data's own sign-in, if any, comes before.
  const earlier = (await demoUser()).last_sign_in_at ?? null;

  const h = home('run-command');
  const shell = launch(program, { home: h });
  try {
    const win = await mainWindow();
    // The sign-in screen is drawn (not the splash, which is a logo on a plain background),
    // and its form has settled: two pictures of it in a row are the same.
    let last = '';
    await waitFor('the sign-in form', () => {
      const file = screenshot('run-command-sign-in', win);
      if (busyFraction(file) < 0.2) return false;
      const g = geometry(win);
      const region = `${Math.round(fields.email.width)}x${Math.round(fields.password.y + fields.password.height - fields.email.y)}`
        + `+${Math.round(fields.email.x)}+${Math.round(fields.email.y)}`;
      const now = execFileSync('import', ['-window', win, '-crop', region, '-depth', '8', 'rgb:-']).toString('base64');
      const settled = now === last;
      last = now;
      return settled && g.width === 1280;
    }, { timeout: 30000, every: 300 });
    // A press into the e-mail field's input line (the lower part of the field, below its
    // label), then only the keyboard, at a person's pace: WebKit keeps key presses and
    // pointer presses in queues of their own, so a later press could overtake keys.
    const g = geometry(win);
    x('xdotool', 'mousemove', '--sync', String(Math.round(g.x + fields.email.x + 40)),
      String(Math.round(g.y + fields.email.y + fields.email.height - 14)));
    x('xdotool', 'click', '1');
    x('xdotool', 'type', '--delay', '60', '--', accounts.user.email);
    x('xdotool', 'key', 'Tab');
    x('xdotool', 'type', '--delay', '60', '--', accounts.user.password);
    x('xdotool', 'key', 'Return');
    const user = await waitFor('the sign-in to reach the backend', async () => {
      const u = await demoUser();
      return u.last_sign_in_at && u.last_sign_in_at !== earlier ? u : undefined;
    }, { timeout: 30000, every: 250 }).finally(() => screenshot('run-command-submitted', win));
    assert.ok(user.last_sign_in_at);
    // The dashboard draws what it read from the backend beside the frame's menu.
    await waitFor('the dashboard', () => {
      const file = join(work, 'dashboard.png');
      execFileSync('import', ['-window', win, '-crop', '1200x760+60+60', file]);
      return busyFraction(file) > 0.05;
    }, { timeout: 30000, every: 300 });
    screenshot('run-command-signed-in', win);
  } finally {
    await stop(shell);
  }
});
