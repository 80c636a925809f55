// Updates from start to end: the release tool publishes a signed web bundle to the local
// backend's bucket, the page in the real shell downloads and installs it, reloads into it
// and confirms it; a bundle that never confirms is rolled back; an application release
// served over https (a throw-away authority trusted by this run only) replaces a copy of
// the program, and the restarted program is the new one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, cpSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  root, startCollector, startWindowManager, freshHome, launch, launchFixture, stop, cleanup, testBinary, waitFor,
  readJson, mainWindow, screenshot, x, listen,
} from './harness.mjs';

const basePort = Number(process.env.CORVANE_PORT ?? 54421);
const stackPort = basePort + 31;
const pgPort = basePort + 32;
const httpsPort = basePort + 33;
const work = mkdtempSync(join(tmpdir(), 'corvane-updates-'));
const stackEnv = {
  ...process.env,
  CORVANE_STATE: join(work, 'stack'),
  CORVANE_PORT: String(stackPort),
  CORVANE_PG_PORT: String(pgPort),
  CORVANE_WORKER: '0',
  CORVANE_SEED: '0',
};
const backend = `http://127.0.0.1:${stackPort}`;
const bucket = `${backend}/storage/v1/object/public/app-updates`;
// The test shell trusts the test-only key, and only it does.
const testKey = join(root, 'src/tests/keys/dev-update-key.TEST-ONLY.key');

let wm;
let collector;
const homes = [];

function release(...args) {
  return releaseInto('release', ...args);
}

// A release prepared in a folder of its own, to be published later.
function releaseInto(folder, ...args) {
  return execFileSync(join(root, 'scripts/release.sh'), [...args, '--key', testKey, '--out', join(work, folder)],
    { env: stackEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function publish(folder = 'release') {
  return execFileSync(join(root, 'scripts/release.sh'), ['publish', '--out', join(work, folder)],
    { env: stackEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// A bundle that is the fixture page itself plus a marker naming its version.
function fixtureBundle(version) {
  const dist = join(work, `dist-${version}`);
  cpSync(join(root, 'src/tests/shell/fixture'), dist, { recursive: true });
  writeFileSync(join(dist, 'bundle.txt'), `bundle ${version}\n`);
  return dist;
}

before(async () => {
  execFileSync(join(root, 'scripts/stack.sh'), ['up'], { env: stackEnv, stdio: 'ignore' });
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
});

after(async () => {
  await collector?.close();
  await wm?.stop();
  spawnSync(join(root, 'scripts/stack.sh'), ['down'], { env: stackEnv, stdio: 'ignore' });
  cleanup(...homes, work);
});

function home(name) {
  const h = freshHome(name);
  homes.push(h);
  return h;
}

const stateOf = (h) => readJson(join(h, '.local/share/com.tavex.corvane/web-updates/state.json'));

test('a published web bundle is installed, served after the reload, confirmed; one that never confirms rolls back', async () => {
  release('web', '0.3.0', '--dist', fixtureBundle('0.3.0'));
  publish();
  const h = home('web-update');
  const shell = launchFixture(collector, h);
  try {
    await collector.hello(collector.hellos.length + 1);
    assert.equal(await collector.run('bundleText'), null);  // the embedded page
    const got = await collector.run('webUpdate', { manifestUrl: `${bucket}/web/latest.json`, base: bucket });
    assert.deepEqual(got.installed, { ok: true, value: '0.3.0' });
    assert.equal(got.status.staged, '0.3.0');
    assert.equal(got.status.webVersion, '0.2.1');

    const loads = collector.hellos.length;
    await collector.run('applyAndReload');
    await collector.hello(loads + 1);
    assert.equal(await collector.run('bundleText'), 'bundle 0.3.0');
    assert.deepEqual(stateOf(h), { active: '0.3.0', confirmed: false, launches: 1, staged: null, bad: [] });
    await collector.run('invoke', { command: 'web_update_confirm' });
    assert.deepEqual(stateOf(h), { active: '0.3.0', confirmed: true, launches: 0, staged: null, bad: [] });

    // 0.4.0 is installed and applied, but its page never confirms.
    release('web', '0.4.0', '--dist', fixtureBundle('0.4.0'));
    publish();
    const next = await collector.run('webUpdate', { manifestUrl: `${bucket}/web/latest.json`, base: bucket });
    assert.deepEqual(next.installed, { ok: true, value: '0.4.0' });
    const before = collector.hellos.length;
    await collector.run('applyAndReload');
    await collector.hello(before + 1);
    assert.equal(await collector.run('bundleText'), 'bundle 0.4.0');
  } finally {
    await stop(shell);
  }
  // The next start finds 0.4.0's trial unconfirmed: back to the built-in page, 0.4.0 refused.
  const again = launchFixture(collector, h);
  try {
    await collector.hello(collector.hellos.length + 1);
    assert.equal(await collector.run('bundleText'), null);
    assert.deepEqual(stateOf(h), { active: null, confirmed: false, launches: 0, staged: null, bad: ['0.4.0'] });
    const refused = await collector.run('webUpdate', { manifestUrl: `${bucket}/web/latest.json`, base: bucket });
    assert.deepEqual(refused.installed, { ok: false, error: '0.4.0 failed to start before', type: 'string' });
  } finally {
    await stop(again);
  }
  assert.match(again.stderr, /web update 0\.4\.0 did not start; rolling back/);
});

test('a reset sent during an install waits for it; the version it leaves stays declined until a newer one is published', async () => {
  release('web', '0.3.0', '--dist', fixtureBundle('0.3.0'));
  publish();
  const h = home('web-declined');
  const shell = launchFixture(collector, h);
  const latest = { manifestUrl: `${bucket}/web/latest.json`, base: bucket };
  try {
    await collector.hello(collector.hellos.length + 1);
    const raced = await collector.run('webUpdate', { ...latest, then: 'web_update_reset' });
    assert.deepEqual(raced.installed, { ok: true, value: '0.3.0' });
    assert.deepEqual(raced.then, { ok: true, value: null });
    assert.equal(raced.status.staged, null);
    assert.equal(raced.status.declined, '0.3.0');
    assert.deepEqual(stateOf(h), { active: null, confirmed: false, launches: 0, staged: null, bad: [], declined: '0.3.0' });
    assert.deepEqual(readdirSync(join(h, '.local/share/com.tavex.corvane/web-updates')), ['state.json']);

    const again = await collector.run('webUpdate', latest);
    assert.deepEqual(again.installed,
      { ok: false, error: '0.3.0 is not newer than 0.3.0, the version left for the built-in UI', type: 'string' });

    release('web', '0.3.1', '--dist', fixtureBundle('0.3.1'));
    publish();
    const newer = await collector.run('webUpdate', { ...latest, then: 'web_update_apply' });
    assert.deepEqual(newer.installed, { ok: true, value: '0.3.1' });
    assert.deepEqual(newer.then, { ok: true, value: null });
    assert.equal(newer.status.webVersion, '0.3.1');
  } finally {
    await stop(shell);
  }
});

test('the real web client confirms its bundle after start, stages a newer one, shows the notice and reloads into it', async () => {
  // Both bundles are builds of the web client that talk to this run's backend.
  release('web', '0.5.0');
  publish();
  // Built now: the client checks 8 s after it starts, sooner than a build may take.
  releaseInto('release-0.6.0', 'web', '0.6.0');
  const h = home('web-client');
  const shell = launchFixture(collector, h);
  try {
    await collector.hello(collector.hellos.length + 1);
    const got = await collector.run('webUpdate', { manifestUrl: `${bucket}/web/latest.json`, base: bucket }, 60000);
    assert.deepEqual(got.installed, { ok: true, value: '0.5.0' });
    collector.run('applyAndReload').catch(() => {});
    await waitFor('the confirmation 1.5 s after start', () => {
      try {
        const s = stateOf(h);
        return s.active === '0.5.0' && s.confirmed;
      } catch {
        return false;
      }
    }, { timeout: 30000 });
    const win = await mainWindow();
    const corner = (name) => Number(x('convert', screenshot(name, win), '-crop', '280x150+985+655', '-format', '%[fx:mean]', 'info:'));
    const before = corner('web-client-before-notice');
    publish('release-0.6.0');
    // The client's first check runs 8 s after it mounted; it downloads and stages 0.6.0,
    // then shows its notice in the bottom right corner.
    await waitFor('0.6.0 staged by the client', () => stateOf(h).staged === '0.6.0', { timeout: 60000, every: 200 });
    await waitFor('the notice', () => Math.abs(corner('web-update-ready-notice') - before) > 0.03,
      { timeout: 15000, every: 500 });
    // Its action reloads into the staged bundle, which confirms itself after start.
    let last;
    await waitFor('the notice at rest', () => {
      const now = corner('web-update-ready-notice');
      const still = last !== undefined && Math.abs(now - last) < 0.002;
      last = now;
      return still;
    }, { timeout: 10000, every: 300 });
    x('xdotool', 'mousemove', '--window', win, '1090', '785', 'click', '1');
    await waitFor('0.6.0 served and confirmed', () => {
      const s = stateOf(h);
      return s.active === '0.6.0' && s.confirmed ? s : undefined;
    }, { timeout: 30000, every: 200 });
  } finally {
    await stop(shell);
  }
});

// A certificate authority made for this run, and a certificate for 127.0.0.1 from it.
function throwAwayAuthority() {
  const dir = join(work, 'ca');
  mkdirSync(dir, { recursive: true });
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1',
    '-subj', '/CN=corvane test authority');
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '1', '-extfile', 'san.ext');
  return { ca: join(dir, 'ca.pem'), key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) };
}

test('an application release over https is downloaded with progress, installed over the program, and runs after the restart', async () => {
  const authority = throwAwayAuthority();
  const origin = `https://127.0.0.1:${httpsPort}`;
  // The "new program": it reports itself to the collector when started.
  const program = join(work, 'next-program');
  writeFileSync(program, `#!/bin/sh\nexec curl -s -o /dev/null -X POST --data '{"href":"next-program 0.3.0"}' ` +
    `http://127.0.0.1:${collector.port}/hello\n`);
  release('app', '0.3.0', '--package', program, '--url-base', origin, '--notes', 'Faster start');
  const files = join(work, 'release');
  const server = createServer({ key: authority.key, cert: authority.cert }, (req, res) => {
    const path = join(files, decodeURIComponent(new URL(req.url, origin).pathname));
    try {
      const body = readFileSync(path);
      res.writeHead(200, { 'content-length': body.length });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end('missing');
    }
  });
  await listen(server, httpsPort);

  const h = home('app-update');
  const installDir = mkdtempSync(join(tmpdir(), 'corvane-app-'));
  homes.push(installDir);
  const exe = join(installDir, 'corvane-desktop');
  copyFileSync(testBinary, exe);
  execFileSync('chmod', ['755', exe]);
  const shell = launch(exe, {
    home: h,
    args: ['--page', `index.html?port=${collector.port}`],
    env: { SSL_CERT_FILE: authority.ca },
  });
  try {
    await collector.hello(collector.hellos.length + 1);
    const endpoint = `${origin}/desktop/latest.json`;
    const got = await collector.run('appUpdate', { endpoint }, 60000);
    assert.equal(got.check.ok, true, JSON.stringify(got.check));
    assert.equal(got.check.value.version, '0.3.0');
    assert.equal(got.check.value.currentVersion, '0.2.2');
    assert.equal(got.check.value.notes, 'Faster start');
    assert.match(got.check.value.date, /^\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\.\d+ \+00:00:00$/);
    assert.deepEqual(got.install, { ok: true, value: null });
    const size = statSync(program).size;
    assert.deepEqual(got.messages[0], { event: 'started', data: { total: size } });
    assert.deepEqual(got.messages.at(-2), { event: 'progress', data: { downloaded: size } });
    assert.deepEqual(got.messages.at(-1), { event: 'finished' });
    // Installed in place; the old program keeps running until the restart.
    assert.equal(readFileSync(exe, 'utf8'), readFileSync(program, 'utf8'));
    assert.equal(shell.exit, null);
    // The same endpoint over plain http is refused.
    const plain = await collector.run('invoke', {
      command: 'app_update_check', args: { endpoint: `http://127.0.0.1:${httpsPort}/desktop/latest.json` },
    });
    assert.deepEqual(plain, {
      ok: false, error: 'The configured updater endpoint must use a secure protocol like `https`.', type: 'string',
    });
    const hellos = collector.hellos.length;
    collector.run('invoke', { command: 'app_restart' }).catch(() => {});
    await waitFor('the new program', () => collector.hellos.slice(hellos).some((m) => m.href === 'next-program 0.3.0'),
      { timeout: 20000 });
    await shell.closed;
  } finally {
    await stop(shell);
    server.close();
  }
});
