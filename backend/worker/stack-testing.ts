// Helpers for tests that run against a live local stack (scripts/stack.sh up
// with its environment exported). Without CORVANE_BACKEND_URL and
// CORVANE_SERVICE_KEY those tests are skipped.

import { randomBytes, randomUUID } from 'node:crypto';
import type { SupabaseClient } from '@supabase/supabase-js';
import { backendEnv, serviceClient, userClient, type BackendEnv } from './client.ts';
import type { WorkerProfile } from './fleet.ts';

export const stackConfigured = Boolean(process.env.CORVANE_BACKEND_URL && process.env.CORVANE_SERVICE_KEY);

export function stackEnv(): BackendEnv {
  return backendEnv();
}

export function service(): SupabaseClient {
  return serviceClient(stackEnv());
}

/** A fresh regular user, signed in as the web client would be. */
export async function testUser(label: string): Promise<{ id: string; db: SupabaseClient; email: string; password: string }> {
  const email = `${label}-${randomBytes(4).toString('hex')}@example.com`;
  const password = randomBytes(12).toString('base64url');
  const created = await service().auth.admin.createUser({ email, password, email_confirm: true });
  if (created.error) throw new Error(`create ${email}: ${created.error.message}`);
  const db = userClient(stackEnv());
  const signed = await db.auth.signInWithPassword({ email, password });
  if (signed.error) throw new Error(`sign in ${email}: ${signed.error.message}`);
  return { id: created.data.user.id, db, email, password };
}

/** A worker machine of its own for a test, so that tests never share one. */
export function testProfile(name: string, fields: Partial<WorkerProfile> = {}): WorkerProfile {
  return {
    id: randomUUID(),
    name: `${name}-${randomBytes(3).toString('hex')}`,
    version: '0.0.0-test',
    engines: ['claude-code'],
    engineSetup: {
      'claude-code': { subscription: { kind: 'pro', label: 'Pro' }, limits: [], efforts: [], effort_default: null },
    },
    capabilities: { os: 'linux', arch: 'x86_64', builtin_agents: ['ostrevan', 'quillon'] },
    accounts: [],
    ...fields,
  };
}

export async function waitFor<T>(what: string, probe: () => Promise<T | null | undefined | false>, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
