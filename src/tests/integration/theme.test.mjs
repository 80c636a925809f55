// The page follows the desktop's colour-scheme preference, read from the settings
// portal on the session bus and followed when it changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { build, startCollector, freshHome, launchFixture, stop, cleanup, waitFor } from './harness.mjs';

let collector;
let portal;
let portalOut = '';
let home;
let shell;

before(async () => {
  portal = spawn(join(build, 'src/tests/corvane-fake-portal'), ['1'], { stdio: ['pipe', 'pipe', 'inherit'] });
  portal.stdout.on('data', (d) => { portalOut += d; });
  await waitFor('the portal', () => portalOut.includes('ready'));
  collector = await startCollector();
  home = freshHome('theme');
  shell = launchFixture(collector, home);
  await collector.hello();
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  portal?.kill('SIGTERM');
  cleanup(home);
});

test('prefers-color-scheme follows the portal, at start and when it changes', async () => {
  await waitFor('the dark scheme', async () => (await collector.run('colorScheme')) === 'dark', { timeout: 5000 });
  portal.stdin.write('2\n');
  await waitFor('the light scheme', async () => (await collector.run('colorScheme')) === 'light', { timeout: 5000 });
  portal.stdin.write('1\n');
  await waitFor('dark again', async () => (await collector.run('colorScheme')) === 'dark', { timeout: 5000 });
});
