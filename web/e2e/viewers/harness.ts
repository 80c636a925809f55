// Builds and serves the viewer harness page for the viewer specs, and opens
// files in it that the test hands over through a routed address.
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { expect, type Page } from '@playwright/test';
import { backendUrl, harnessPort, stateDir, webRoot } from '../support/env';
import { run } from '../support/stack';

/**
 * Chromium with WebGL on its software rasteriser (the machine has no GPU; the GPU process
 * is off). Headless needs no display: one named in the environment that is not there
 * would keep WebGL from starting.
 */
export function softwareGl(extraArgs: string[] = []) {
  const { DISPLAY: _display, ...env } = process.env;
  return {
    executablePath: '/usr/bin/chromium',
    env: env as Record<string, string>,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  };
}

export const harnessUrl = `http://127.0.0.1:${harnessPort}/e2e/viewers/harness.html`;
const outDir = join(stateDir, 'viewer-harness');

/** Builds the harness with the client's build settings and serves it; answers the stop function. */
export async function serveHarness(): Promise<() => void> {
  if (process.env.CORVANE_E2E_SKIP_BUILD !== '1') {
    run(
      'npx',
      ['vite', 'build', '--config', 'e2e/viewers/harness.config.ts', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error', '--bypass-lock'],
      { cwd: webRoot, env: { ...process.env, VITE_CORVANE_BACKEND_URL: backendUrl, VITE_CORVANE_PUBLISHABLE_KEY: 'harness', VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' } },
    );
  }
  if (await fetch(harnessUrl).then(() => true, () => false)) {
    throw new Error(`port ${harnessPort} answers already: another harness server is running (CORVANE_HARNESS_PORT)`);
  }
  const child: ChildProcess = spawn(
    'npx',
    ['vite', 'preview', '--outDir', outDir, '--host', '127.0.0.1', '--port', String(harnessPort), '--strictPort', '--bypass-lock'],
    { cwd: webRoot, stdio: 'ignore', detached: true },
  );
  const stop = () => {
    try {
      if (child.pid) process.kill(-child.pid, 'SIGTERM');
    } catch {
      // gone already
    }
  };
  const deadline = Date.now() + 60_000;
  for (;;) {
    try {
      if ((await fetch(harnessUrl)).ok) return stop;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline || child.exitCode !== null) {
      stop();
      throw new Error('the viewer harness did not start');
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Opens the harness page with files served under /fixtures/<name>. */
export async function openHarness(page: Page, files: Record<string, Buffer>): Promise<void> {
  await page.route('**/fixtures/*', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop()!);
    const body = files[name];
    return body ? route.fulfill({ body, contentType: 'application/octet-stream' }) : route.fulfill({ status: 404 });
  });
  await page.goto(harnessUrl);
  await expect(page.locator('#harness-idle')).toBeVisible();
  // On a loaded machine the software GPU process can take a while to come up; the viewers
  // are not what is tested by that.
  await expect
    .poll(() => page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')), { timeout: 30_000 })
    .toBe(true);
}

export async function openViewer(page: Page, kind: 'step' | 'dxf', name: string): Promise<void> {
  await page.evaluate(([k, n]) => window.openViewer(k as 'step' | 'dxf', `/fixtures/${n}`), [kind, name]);
}
