// Test helpers: real supabase-js clients against the test stack.
import { randomUUID } from 'node:crypto';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { SignJWT } from 'jose';
import { inject } from 'vitest';
import WebSocket from 'ws';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import pg from 'pg';
export { processTree, residentBytes } from '../bench/proc.ts';

export const backend = () => inject('backend');

const clientOptions = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  // Node 20 has no WebSocket of its own.
  realtime: { transport: WebSocket as never },
  db: { retry: false } as never,
};

export function client(key = backend().publishableKey, url = backend().url): SupabaseClient {
  return createClient(url, key, clientOptions);
}

export const anon = () => client();

/** A client that sends the publishable key and the given bearer token. */
export function withToken(token: string): SupabaseClient {
  return createClient(backend().url, backend().publishableKey, {
    ...clientOptions,
    global: { headers: { Authorization: `Bearer ${token}` } },
  });
}
export const service = () => client(backend().serviceKey);

export function uniqueEmail(tag = 'user'): string {
  return `${tag}-${randomUUID().slice(0, 8)}@example.test`;
}

export interface TestUser {
  client: SupabaseClient;
  id: string;
  email: string;
  password: string;
  accessToken: string;
  refreshToken: string;
}

/** A confirmed user made by the service role, signed in on a client of its own. */
export async function newUser(opts: { admin?: boolean; url?: string } = {}): Promise<TestUser> {
  const email = uniqueEmail(opts.admin ? 'admin' : 'user');
  const password = 'correct horse';
  const { data, error } = await service().auth.admin.createUser({
    email,
    password,
    email_confirm: true,
    app_metadata: opts.admin ? { role: 'admin' } : {},
  });
  if (error) throw error;
  const c = client(backend().publishableKey, opts.url);
  const signIn = await c.auth.signInWithPassword({ email, password });
  if (signIn.error) throw signIn.error;
  return {
    client: c,
    id: data.user!.id,
    email,
    password,
    accessToken: signIn.data.session!.access_token,
    refreshToken: signIn.data.session!.refresh_token,
  };
}

export const AGENT = 'test-agent';

/** Makes sure the built-in agent the tests use exists. */
export async function ensureAgent(): Promise<void> {
  const { error } = await service()
    .from('builtin_agents')
    .upsert({ id: AGENT, name: { 'zh-CN': '测试', en: 'Test' }, input_extensions: ['.txt'] });
  if (error) throw error;
}

export async function newJob(user: TestUser, status = 'draft', fields: Record<string, unknown> = {}) {
  const { data, error } = await user.client
    .from('jobs')
    .insert({ title: 'a job', builtin_agent: AGENT, ...fields })
    .select()
    .single();
  if (error) throw error;
  if (status !== 'draft') {
    const r = await service().from('jobs').update({ status }).eq('id', data.id).select().single();
    if (r.error) throw r.error;
    return r.data;
  }
  return data;
}

export function newCode(): string {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  return Array.from({ length: 10 }, () => alphabet[Math.floor(Math.random() * alphabet.length)]).join('');
}

export async function newInvitation(fields: Record<string, unknown> = {}): Promise<string> {
  const code = newCode();
  const { error } = await service().from('invitations').insert({ code, max_uses: 1, ...fields });
  if (error) throw error;
  return code;
}

/** An access token signed with this installation's secret, with the given claims. */
export async function signToken(claims: Record<string, unknown>, expiresIn: number, secret = backend().jwtSecret) {
  const now = Math.floor(Date.now() / 1000);
  return new SignJWT({ aud: 'authenticated', role: 'authenticated', ...claims, iat: now, exp: now + expiresIn })
    .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
    .sign(new TextEncoder().encode(secret));
}

/** Resolves when `check` holds, polling; rejects after `ms`. */
export async function until(check: () => boolean, ms = 5000, what = 'condition'): Promise<void> {
  const start = Date.now();
  while (!check()) {
    if (Date.now() - start > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A port nobody listens on right now, chosen by the system. */
async function freePort(): Promise<number> {
  const { createServer } = await import('node:net');
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as import('node:net').AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

/**
 * A second server process on the same database with other settings (for
 * behaviour that depends on a setting). Answers its URL and a stop function.
 * Its port comes from the system: a fixed one can be taken at any moment by
 * an outgoing connection's ephemeral port.
 */
export async function extraServer(env: Record<string, string>) {
  const { spawn } = await import('node:child_process');
  const b = backend();
  const port = await freePort();
  const child = spawn(process.execPath, ['--import', 'tsx', 'server/main.ts'], {
    cwd: new URL('..', import.meta.url).pathname,
    env: { ...process.env, CORVANE_STATE: b.state, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(b.pgPort), ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  const start = Date.now();
  for (;;) {
    const up = await fetch(`${url}/health`).then((r) => r.ok, () => false);
    if (up) break;
    if (child.exitCode !== null || Date.now() - start > 20_000) throw new Error(`extra server on ${port} did not start`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url,
    stop: () =>
      new Promise<void>((resolve) => {
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

let pool: import('pg').Pool | null = null;

/** Direct database access, to check what was (not) written. */
export function db(): import('pg').Pool {
  if (!pool) {
    const b = backend();
    const settings = JSON.parse(readFileSync(join(b.state, 'settings.json'), 'utf8'));
    pool = new pg.Pool({
      connectionString: `postgres://postgres:${encodeURIComponent(settings.db_password)}@127.0.0.1:${b.pgPort}/corvane`,
      max: 4,
    });
  }
  return pool;
}

