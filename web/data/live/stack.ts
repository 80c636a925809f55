// Global setup of the live data-layer tests: a fresh local backend stack with
// its demo data and demo worker, stopped again when the run ends.
import { resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { backendPort, databasePort, repoRoot } from '../../e2e/support/env';
import { stack, stackSettings } from '../../e2e/support/stack';

const env = {
  ...process.env,
  CORVANE_STATE: resolve(repoRoot, process.env.CORVANE_LIVE_STATE || '.state/web-data-live'),
  CORVANE_PORT: String(backendPort),
  CORVANE_PG_PORT: String(databasePort),
};

declare module 'vitest' {
  export interface ProvidedContext {
    backendUrl: string;
    publishableKey: string;
    serviceKey: string;
    /** The stack's state folder (its settings hold the database's password). */
    liveState: string;
  }
}

export default function setup(project: TestProject): () => void {
  stack('up', { ...env, CORVANE_FRESH: '1' });
  const settings = stackSettings(env);
  project.provide('backendUrl', settings.CORVANE_BACKEND_URL);
  project.provide('publishableKey', settings.CORVANE_PUBLISHABLE_KEY);
  project.provide('serviceKey', settings.CORVANE_SERVICE_KEY);
  project.provide('liveState', env.CORVANE_STATE);
  return () => void stack('down', env);
}
