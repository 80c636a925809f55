// Where the end-to-end run keeps its stack and serves the page. Every port comes
// from the environment so that several runs can share one machine; the defaults
// are the ones CI uses.
import { resolve } from 'node:path';

export const repoRoot = resolve(import.meta.dirname, '../../..');
export const webRoot = resolve(repoRoot, 'web');

function port(name: string, fallback: number): number {
  const value = Number(process.env[name] || fallback);
  if (!Number.isInteger(value) || value <= 0 || value > 65535) throw new Error(`${name} is not a port: ${process.env[name]}`);
  return value;
}

/** The backend server of the stack. */
export const backendPort = port('CORVANE_PORT', 54421);
/** The stack's PostgreSQL. */
export const databasePort = port('CORVANE_PG_PORT', backendPort + 1);
/** The built page (vite preview). */
export const webPort = port('CORVANE_WEB_PORT', backendPort + 2);
/** A second backend server on the same database that wants new addresses confirmed. */
export const confirmingPort = port('CORVANE_CONFIRM_PORT', backendPort + 3);

export const stateDir = resolve(repoRoot, process.env.CORVANE_E2E_STATE || '.state/web-e2e');
export const backendUrl = `http://127.0.0.1:${backendPort}`;
export const confirmingUrl = `http://127.0.0.1:${confirmingPort}`;
export const webUrl = `http://127.0.0.1:${webPort}`;
/** A backend server on the stack's database whose access tokens live only briefly (started by the specs that need it). */
export const shortTokenPort = port('CORVANE_SHORT_TOKEN_PORT', backendPort + 4);
/** The viewer harness page (vite preview of its own build). */
export const harnessPort = port('CORVANE_HARNESS_PORT', backendPort + 8);
