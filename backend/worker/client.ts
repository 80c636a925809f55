// Backend clients for the worker side and the seed, from the environment the
// stack passes: CORVANE_BACKEND_URL, CORVANE_PUBLISHABLE_KEY, CORVANE_SERVICE_KEY.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';

export const DEFAULT_BACKEND_URL = 'http://127.0.0.1:54421';

export interface BackendEnv {
  url: string;
  publishableKey: string;
  serviceKey: string;
}

/** Reads the backend's address and keys; the service key is required and never printed. */
export function backendEnv(env: NodeJS.ProcessEnv = process.env): BackendEnv {
  const url = env.CORVANE_BACKEND_URL || DEFAULT_BACKEND_URL;
  if (!/^https?:\/\//.test(url)) throw new Error('CORVANE_BACKEND_URL must be an http(s) URL');
  const serviceKey = env.CORVANE_SERVICE_KEY;
  if (!serviceKey) throw new Error('CORVANE_SERVICE_KEY is not set');
  return { url: url.replace(/\/+$/, ''), publishableKey: env.CORVANE_PUBLISHABLE_KEY || DEFAULT_PUBLISHABLE_KEY, serviceKey };
}

const clientOptions = {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  // Node 20 has no WebSocket of its own.
  realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  // A request that hangs must not stall the worker's loop for ever.
  db: { timeout: 30_000 },
} as const;

/** A client with the service role: bypasses row-level security. Worker side only. */
export function serviceClient(env: BackendEnv): SupabaseClient {
  return createClient(env.url, env.serviceKey, clientOptions);
}

/** A client as the web client makes it (publishable key), for signing in as a user. */
export function userClient(env: BackendEnv): SupabaseClient {
  return createClient(env.url, env.publishableKey, clientOptions);
}
