// Brings up a stack of its own for the tests (fresh database, no demo data,
// no demo worker) on the ports from the environment, and stops it afterwards.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export interface BackendInfo {
  url: string;
  port: number;
  pgPort: number;
  state: string;
  publishableKey: string;
  serviceKey: string;
  jwtSecret: string;
}

declare module 'vitest' {
  export interface ProvidedContext {
    backend: BackendInfo;
  }
}

export default function setup(project: TestProject) {
  const port = Number(process.env.CORVANE_PORT || 54421);
  const pgPort = Number(process.env.CORVANE_PG_PORT || 54422);
  const state = join(root, '.state', `test-backend-${port}`);
  const env = {
    ...process.env,
    CORVANE_STATE: state,
    CORVANE_PORT: String(port),
    CORVANE_PG_PORT: String(pgPort),
    CORVANE_FRESH: '1',
    CORVANE_WORKER: '0',
    CORVANE_SEED: '0',
  };
  const stack = join(root, 'scripts', 'stack.sh');
  try {
    execFileSync(stack, ['up'], { env, stdio: 'inherit' });
  } catch (error) {
    // What a failed start left running (a database on its port) would hold the ports of
    // every later suite.
    spawnSync(stack, ['down'], { env, stdio: 'inherit' });
    throw error;
  }
  const settings = JSON.parse(readFileSync(join(state, 'settings.json'), 'utf8'));
  project.provide('backend', {
    url: `http://127.0.0.1:${port}`,
    port,
    pgPort,
    state,
    publishableKey: DEFAULT_PUBLISHABLE_KEY,
    serviceKey: settings.service_key,
    jwtSecret: settings.jwt_secret,
  });
  return () => {
    execFileSync(stack, ['down'], { env, stdio: 'inherit' });
  };
}
