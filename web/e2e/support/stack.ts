// Running the local backend stack (scripts/stack.sh) from a test run's set-up.
import { spawnSync } from 'node:child_process';
import { repoRoot } from './env';

/** Runs a command to its end and answers what it printed; its errors go to the run's output. */
export function run(command: string, args: string[], options: { cwd: string; env: NodeJS.ProcessEnv }): string {
  const result = spawnSync(command, args, { ...options, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed with status ${result.status}`);
  return result.stdout;
}

/**
 * `scripts/stack.sh <command>` with the given environment (state folder, ports). An `up`
 * that fails halfway stops what it had started (a database left listening would hold the
 * port for every later suite), then fails.
 */
export function stack(command: 'up' | 'down' | 'env', env: NodeJS.ProcessEnv): string {
  try {
    return run('scripts/stack.sh', [command], { cwd: repoRoot, env });
  } catch (error) {
    if (command === 'up') spawnSync('scripts/stack.sh', ['down'], { cwd: repoRoot, env, stdio: 'inherit' });
    throw error;
  }
}

/** The stack's settings as `scripts/stack.sh env` prints them, read without echoing: they carry the service key. */
export function stackSettings(env: NodeJS.ProcessEnv): Record<string, string> {
  const settings: Record<string, string> = {};
  for (const line of stack('env', env).split('\n')) {
    const match = /^([A-Z_]+)=(.*)$/.exec(line);
    if (match) settings[match[1]] = match[2].replace(/^'(.*)'$/, '$1');
  }
  return settings;
}
