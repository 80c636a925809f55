// The stack script's own bookkeeping: the processes it stops are its own.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';

const stack = new URL('../../scripts/stack.sh', import.meta.url).pathname;

describe('scripts/stack.sh', () => {
  it('leaves alone a process that merely has the number a stale pid file names', async () => {
    const state = mkdtempSync(join(tmpdir(), 'corvane-stack-'));
    // Another program now holds the numbers the pid files kept (as after a restart of the machine).
    const stranger = spawn('sleep', ['60'], { stdio: 'ignore' });
    try {
      for (const name of ['server.pid', 'worker.pid']) writeFileSync(join(state, name), `${stranger.pid}\n`);
      const status = await promisify(execFile)(stack, ['status'], { env: { ...process.env, CORVANE_STATE: state } });
      expect(status.stdout).toContain('worker: stopped');
      await promisify(execFile)(stack, ['down'], { env: { ...process.env, CORVANE_STATE: state } });
      expect(stranger.exitCode).toBeNull();
      expect(stranger.signalCode).toBeNull();
      expect(() => process.kill(stranger.pid!, 0)).not.toThrow();
      expect(existsSync(join(state, 'server.pid'))).toBe(false);
      expect(existsSync(join(state, 'worker.pid'))).toBe(false);
    } finally {
      stranger.kill();
      rmSync(state, { recursive: true, force: true });
    }
  });
});
