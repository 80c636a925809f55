// The page follows the desktop's colour-scheme preference, read from the settings
// portal on the session bus and followed when it changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { build, startCollector, freshHome, launchFixture, stop, cleanup, waitFor } from './harness.mjs';

let collector;
let bus;
let busAddress = '';
let portal;
let portalOut = '';
let home;
let shell;

before(async () => {
  // A session bus of this test's own, so that no real portal can hold the name.
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  bus.stdout.on('data', (d) => { busAddress += d; });
  await waitFor('the session bus', () => busAddress.includes('\n'));
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress.trim() };
  portal = spawn(join(build, 'src/tests/corvane-fake-portal'), ['1'], { stdio: ['pipe', 'pipe', 'inherit'], env });
  portal.stdout.on('data', (d) => { portalOut += d; });
  await waitFor('the portal', () => portalOut.includes('ready'));
  collector = await startCollector();
  home = freshHome('theme');
  shell = launchFixture(collector, home, { env: { DBUS_SESSION_BUS_ADDRESS: busAddress.trim() } });
  await collector.hello();
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  portal?.kill('SIGTERM');
  bus?.kill('SIGTERM');
  cleanup(home);
});

test('prefers-color-scheme follows the portal, at start and when it changes', async () => {
  await waitFor('the dark scheme', async () => (await collector.run('colorScheme')) === 'dark', { timeout: 5000 });
  portal.stdin.write('2\n');
  await waitFor('the light scheme', async () => (await collector.run('colorScheme')) === 'light', { timeout: 5000 });
  portal.stdin.write('1\n');
  await waitFor('dark again', async () => (await collector.run('colorScheme')) === 'dark', { timeout: 5000 });
});
