// How the backend client and the query cache are made from the build-time
// settings. `client.ts` makes the one instance of each; this module holds no
// state, so it can be used without a configured build.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { QueryClient } from '@tanstack/react-query';
import { pageStorage } from '../settings/localStore';
import { retryRead } from './failures';

/** Names of the two build-time settings (Vite environment variables). */
export const BACKEND_URL_SETTING = 'VITE_CORVANE_BACKEND_URL';
export const PUBLISHABLE_KEY_SETTING = 'VITE_CORVANE_PUBLISHABLE_KEY';

/** Local-storage key of the backend client's session record. */
export const AUTH_STORAGE_KEY = 'corvane-auth';

/** The private bucket holding job input and output files. */
export const artifactBucket = 'job-artifacts';

// Stands in for a missing publishable key so that the client can still be
// constructed (the library refuses an empty key at construction time). Calls
// made with it fail like any other unauthorised call; the frame shows the
// configuration warning instead of a blank page.
const PLACEHOLDER_KEY = 'sb_publishable_unconfigured';

export interface BackendSettings {
  url: string;
  key: string;
  configured: boolean;
}

export const MISSING_SETTINGS_WARNING =
  `[corvane] Missing ${BACKEND_URL_SETTING} / ${PUBLISHABLE_KEY_SETTING}. ` +
  'For development copy web/.env.example to web/.env.development.local and fill it in; ' +
  'for the cloud build put them into web/.env.production.local (or the build environment).';

/**
 * Reads the two settings from a Vite environment object. The URL must be an
 * absolute http(s) URL; anything else is a build mistake that no fallback can
 * repair, so it fails loudly with the setting's name.
 */
export function readBackendSettings(env: Record<string, unknown>): BackendSettings {
  const rawUrl = typeof env[BACKEND_URL_SETTING] === 'string' ? (env[BACKEND_URL_SETTING] as string).trim() : '';
  const key = typeof env[PUBLISHABLE_KEY_SETTING] === 'string' ? (env[PUBLISHABLE_KEY_SETTING] as string).trim() : '';
  let parsed: URL | null = null;
  try {
    parsed = new URL(rawUrl);
  } catch {
    parsed = null;
  }
  if (!parsed || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:')) {
    throw new Error(`[corvane] ${BACKEND_URL_SETTING} must be an absolute http or https URL (got "${rawUrl}")`);
  }
  return { url: rawUrl, key, configured: key.length > 0 };
}

/** Host name and, when present, port of the backend URL. */
export function hostOf(url: string): string {
  return new URL(url).host;
}

// Where the session is kept: the page's local storage, or, when the page may
// not use it (blocked site data, some private modes) or it fails, memory, so
// that a sign-in still holds for the life of the page instead of every call
// going out anonymous.
export function sessionStorageArea(local: () => Storage | null | undefined = pageStorage) {
  // Keys whose value only memory holds: the page's storage is missing or refused the write.
  const memory = new Map<string, string | null>();
  const area = () => {
    try {
      return local() ?? null;
    } catch {
      return null;
    }
  };
  // Writes go to the page's storage; what it cannot take, memory keeps.
  const write = (key: string, value: string | null) => {
    const store = area();
    try {
      if (store) {
        if (value === null) store.removeItem(key);
        else store.setItem(key, value);
        memory.delete(key);
        return;
      }
    } catch {
      /* refused: memory keeps it */
    }
    memory.set(key, value);
  };
  return {
    getItem(key: string): string | null {
      if (memory.has(key)) return memory.get(key) ?? null;
      try {
        return area()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    setItem: (key: string, value: string) => write(key, value),
    removeItem: (key: string) => write(key, null),
  };
}

export interface CreateBackendClientOptions {
  fetch?: typeof fetch;
}

export function createBackendClient(settings: BackendSettings, options: CreateBackendClientOptions = {}): SupabaseClient {
  const client = createClient(settings.url, settings.configured ? settings.key : PLACEHOLDER_KEY, {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      storageKey: AUTH_STORAGE_KEY,
      storage: sessionStorageArea(),
    },
    ...(options.fetch ? { global: { fetch: options.fetch } } : {}),
  });
  // The REST layer would otherwise repeat failed reads up to three times on its
  // own; the query cache's single retry is the only automatic retry we want, so
  // a failing backend is reported after two attempts, not eight.
  (client as unknown as { rest: { retry?: boolean } }).rest.retry = false;
  return client;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        // Once, unless the backend refused the request as malformed.
        retry: retryRead,
        refetchOnWindowFocus: true,
      },
    },
  });
}
