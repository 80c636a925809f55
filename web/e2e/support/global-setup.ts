// Brings up what the end-to-end specs run against: a fresh local backend stack,
// the web client built for it and served by vite preview, and a second backend
// server on the same database that answers sign-ups without a session (e-mail
// confirmation required). Answers the teardown that stops all of it again.
import type { ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  backendPort,
  backendUrl,
  confirmingPort,
  confirmingUrl,
  databasePort,
  stateDir,
  webPort,
  webRoot,
  webUrl,
} from './env';
import { run, stack, stackSettings } from './stack';
import { background, backendServer, stop, waitFor } from './processes';

// Vite refuses a second build or preview of the same project while one runs (a
// developer's `scripts/run.sh`, say); these work in folders of their own.
const OWN_LOCK = ['--bypass-lock'];

const stackEnv = {
  ...process.env,
  CORVANE_STATE: stateDir,
  CORVANE_PORT: String(backendPort),
  CORVANE_PG_PORT: String(databasePort),
};

export default async function globalSetup(): Promise<() => Promise<void>> {
  mkdirSync(stateDir, { recursive: true });
  stack('up', { ...stackEnv, CORVANE_FRESH: process.env.CORVANE_E2E_KEEP_DATA === '1' ? '0' : '1' });
  const settings = stackSettings(stackEnv);

  const dist = join(stateDir, 'dist');
  if (process.env.CORVANE_E2E_SKIP_BUILD !== '1') {
    const build = (outDir: string, key: string, base = '/') =>
      run('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--base', base, '--logLevel', 'warn', ...OWN_LOCK], {
        cwd: webRoot,
        env: { ...process.env, VITE_CORVANE_BACKEND_URL: backendUrl, VITE_CORVANE_PUBLISHABLE_KEY: key },
      });
    build(dist, settings.CORVANE_PUBLISHABLE_KEY);
    // The same client built without a publishable key, served under /unconfigured/.
    build(join(dist, 'unconfigured'), '', '/unconfigured/');
  }

  const children: ChildProcess[] = [];
  const teardown = async () => {
    children.forEach(stop);
    stack('down', stackEnv);
  };
  try {
    const preview = background(
      'npx',
      ['vite', 'preview', '--outDir', dist, '--host', '127.0.0.1', '--port', String(webPort), '--strictPort', ...OWN_LOCK],
      webRoot,
      process.env,
      'preview.log',
    );
    children.push(preview);
    const confirming = backendServer(confirmingPort, { CORVANE_AUTO_CONFIRM: '0' }, 'confirming-server.log');
    children.push(confirming);
    await waitFor(webUrl, 'vite preview', preview);
    await waitFor(`${confirmingUrl}/health`, 'the confirming backend server', confirming);
  } catch (error) {
    await teardown();
    throw error;
  }

  process.env.CORVANE_E2E_BACKEND_URL = backendUrl;
  process.env.CORVANE_E2E_CONFIRMING_URL = confirmingUrl;
  process.env.CORVANE_E2E_PUBLISHABLE_KEY = settings.CORVANE_PUBLISHABLE_KEY;
  process.env.CORVANE_E2E_SERVICE_KEY = settings.CORVANE_SERVICE_KEY;
  return teardown;
}
