// Test data and clients for the live data-layer tests.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inject } from 'vitest';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { QueryClient } from '@tanstack/react-query';
import type { Job, JobArtifact } from '../types';
import { backendCall } from '../../e2e/support/backend';
import { backendPort, databasePort } from '../../e2e/support/env';

export const backendUrl = () => inject('backendUrl');

/** A call with the service role: what the worker side or an operator writes. */
export function service<T = unknown>(path: string, init: RequestInit = {}): Promise<T> {
  const key = inject('serviceKey');
  return backendCall<T>(path, { apikey: key, token: key }, init, backendUrl());
}

export interface LiveUser {
  id: string;
  email: string;
  password: string;
}

export async function createUser(): Promise<LiveUser> {
  const email = `live-${randomUUID().slice(0, 8)}@example.com`;
  const password = `pw-${randomUUID()}`;
  const user = await service<{ id: string }>('/auth/v1/admin/users', {
    method: 'POST',
    body: JSON.stringify({ email, password, email_confirm: true }),
  });
  return { id: user.id, email, password };
}

/**
 * The user's own backend client. `fetch` lets a test make the network fail
 * exactly where it wants to.
 */
export async function clientFor(user: LiveUser, fetchImpl: typeof fetch = fetch): Promise<SupabaseClient> {
  const client = createClient(backendUrl(), inject('publishableKey'), {
    auth: { persistSession: false, autoRefreshToken: false, storageKey: `live-${user.id}` },
    global: { fetch: (...args: Parameters<typeof fetch>) => fetchImpl(...args) },
  });
  const { error } = await client.auth.signInWithPassword({ email: user.email, password: user.password });
  if (error) throw error;
  return client;
}

/** A fetch that fails the `nth` (1-based) request matching `when`, and passes everything else through. */
export function failingFetch(when: (url: string, init?: RequestInit) => boolean, nth = 1): typeof fetch & { seen: string[] } {
  let count = 0;
  const seen: string[] = [];
  const f = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    seen.push(`${init?.method ?? 'GET'} ${url}`);
    if (when(url, init)) {
      count += 1;
      if (count === nth) throw new TypeError('network down');
    }
    return fetch(input, init);
  }) as typeof fetch & { seen: string[] };
  f.seen = seen;
  return f;
}

export const isStorageUpload = (url: string, init?: RequestInit) =>
  (init?.method ?? 'GET') === 'POST' && /\/storage\/v1\/object\/job-artifacts\//.test(url);

export const newCache = () => new QueryClient({ defaultOptions: { queries: { retry: false } } });

export async function jobById(id: string): Promise<Job | undefined> {
  return (await service<Job[]>(`/rest/v1/jobs?id=eq.${id}&select=*`))[0];
}

export async function artifactsOf(jobId: string): Promise<JobArtifact[]> {
  return service<JobArtifact[]>(`/rest/v1/job_artifacts?job_id=eq.${jobId}&select=*&order=created_at.asc`);
}

/** The bytes stored at a path, or null when there is none. */
export async function storedBytes(path: string): Promise<Uint8Array | null> {
  const key = inject('serviceKey');
  const response = await fetch(`${backendUrl()}/storage/v1/object/job-artifacts/${path}`, {
    headers: { apikey: key, Authorization: `Bearer ${key}` },
  });
  if (!response.ok) return null;
  return new Uint8Array(await response.arrayBuffer());
}

export async function waitUntil<T>(read: () => Promise<T>, done: (value: T) => boolean, timeoutMs = 60_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out; last value: ${JSON.stringify(value)?.slice(0, 300)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

export const text = (s: string) => new TextEncoder().encode(s);

/**
 * Ends the database sessions in which the server listens for changes, as a
 * database restart or a fail-over would. Answers how many it ended.
 */
export function endChangeListeners(): number {
  const settings = JSON.parse(readFileSync(join(inject('liveState'), 'settings.json'), 'utf8')) as { db_password: string };
  const ended = execFileSync(
    '/usr/lib/postgresql/15/bin/psql',
    [
      ...['-h', '127.0.0.1', '-p', String(databasePort), '-U', 'postgres', '-d', 'corvane', '-Atc'],
      `select count(*) filter (where pg_terminate_backend(pid)) from pg_stat_activity where application_name like 'corvane listener (port ${backendPort},%'`,
    ],
    // the password through the environment: a command line is visible to every user
    { encoding: 'utf8', env: { ...process.env, PGPASSWORD: settings.db_password }, stdio: ['ignore', 'pipe', 'inherit'] },
  );
  return Number(ended.trim());
}
