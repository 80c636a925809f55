// Programs the end-to-end runs start beside the browser: the page's server and
// extra backend servers on the stack's database, each in its own process group
// with its output in the state folder.
import { spawn, type ChildProcess } from 'node:child_process';
import { openSync } from 'node:fs';
import { join } from 'node:path';
import { databasePort, repoRoot, stateDir } from './env';

/** Waits until `url` answers 2xx; fails when the program stops or after a minute. */
export async function waitFor(url: string, what: string, child: ChildProcess): Promise<void> {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`${what} stopped (exit ${child.exitCode})`);
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what} did not answer on ${url}`);
}

export function background(command: string, args: string[], cwd: string, env: NodeJS.ProcessEnv, log: string): ChildProcess {
  const out = openSync(join(stateDir, log), 'a');
  return spawn(command, args, { cwd, env, stdio: ['ignore', out, out], detached: true });
}

export function stop(child: ChildProcess | undefined): void {
  if (!child?.pid || child.exitCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM'); // its own process group: the command and what it started
  } catch {
    // already gone
  }
}

/** One more backend server on the stack's database, with server settings of its own. */
export function backendServer(port: number, settings: NodeJS.ProcessEnv, log: string): ChildProcess {
  return background(
    'node',
    ['--import', 'tsx', 'server/main.ts'],
    join(repoRoot, 'backend'),
    { ...process.env, CORVANE_STATE: stateDir, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(databasePort), ...settings },
    log,
  );
}
