// The one backend client and the one query cache.
//
// Everything the web client reads from or writes to the backend (auth, tables,
// procedures, realtime, storage) goes through `supabaseClient`. Both values are
// created once, when this module is first evaluated, before the first render.
import type { SupabaseClient } from '@supabase/supabase-js';
import type { QueryClient } from '@tanstack/react-query';
import {
  MISSING_SETTINGS_WARNING,
  createBackendClient,
  createQueryClient,
  hostOf,
  readBackendSettings,
} from './backend';

export { artifactBucket } from './backend';

const settings = readBackendSettings(import.meta.env as unknown as Record<string, unknown>);

/** True when the build carries a publishable key. */
export const backendConfigured: boolean = settings.configured;

if (!backendConfigured) console.warn(MISSING_SETTINGS_WARNING);

/** Host (and port) of the backend, shown on the About card. */
export const backendHost: string = hostOf(settings.url);

/** The backend's base URL (also the base of the update manifests' addresses). */
export const backendUrl: string = settings.url;

export const supabaseClient: SupabaseClient = createBackendClient(settings);

export const queryClient: QueryClient = createQueryClient();
