// Global setup of the live data-layer tests: a fresh local backend stack with
// its demo data and demo worker, stopped again when the run ends.
import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import type { TestProject } from 'vitest/node';

const repoRoot = resolve(import.meta.dirname, '../../..');
const port = Number(process.env.CORVANE_PORT || 54421);
const env = {
  ...process.env,
  CORVANE_STATE: resolve(repoRoot, process.env.CORVANE_LIVE_STATE || '.state/web-data-live'),
  CORVANE_PORT: String(port),
  CORVANE_PG_PORT: String(Number(process.env.CORVANE_PG_PORT || port + 1)),
};

function stack(command: string, extra: NodeJS.ProcessEnv = {}): string {
  const result = spawnSync('scripts/stack.sh', [command], {
    cwd: repoRoot,
    env: { ...env, ...extra },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  if (result.status !== 0) throw new Error(`scripts/stack.sh ${command} failed with status ${result.status}`);
  return result.stdout;
}

declare module 'vitest' {
  export interface ProvidedContext {
    backendUrl: string;
    publishableKey: string;
    serviceKey: string;
  }
}

export default function setup(project: TestProject): () => void {
  stack('up', { CORVANE_FRESH: '1' });
  // `env` prints the service key: read it, never echo it.
  const settings: Record<string, string> = {};
  for (const line of stack('env').split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) settings[m[1]] = m[2].replace(/^'(.*)'$/, '$1');
  }
  project.provide('backendUrl', settings.CORVANE_BACKEND_URL);
  project.provide('publishableKey', settings.CORVANE_PUBLISHABLE_KEY);
  project.provide('serviceKey', settings.CORVANE_SERVICE_KEY);
  return () => void stack('down');
}
