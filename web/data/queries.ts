// Cached reads of jobs, artifacts, events, stored bytes and workers.
//
// Jobs, events and artifacts are never polled: they change through realtime
// and through the client's own writes, and are read again only when stale (the
// cache's 30 s) as a screen mounts or the window regains focus. Workers and
// worker accounts are also read again every minute.
import { atom } from 'jotai';
import { atomWithQuery, queryClientAtom } from 'jotai-tanstack-query';
import type { QueryClient } from '@tanstack/react-query';
import { artifactBucket, supabaseClient } from './client';
import { indexByIdAtom, must } from './answer';
import { readWithLiveMerges } from './cache';
import { queryKeys } from './keys';
import type { Job, Worker, WorkerAccount } from './types';
import { readRow, readRows } from './rows';
import { workerAccountKey } from './workers';
import { isAdminAtom, userIdAtom } from '../session/atoms';
import { perKey } from './perKey';

/** How long byte caches stay after the last screen stopped using them. */
export const BYTES_GC_TIME_MS = 600_000;
/** The job list holds the newest 500 jobs of the user. */
export const JOBS_LIMIT = 500;
/** A timeline loads its first 2000 events; later ones only arrive live. */
export const EVENTS_LIMIT = 2000;
export const WORKERS_REFETCH_MS = 60_000;

// Query atoms are made once per key (perKey), so every screen that asks for the
// same job or stored object shares one query.

export function fetchJobs(qc: QueryClient, userId: string, signal?: AbortSignal): Promise<Job[]> {
  return readWithLiveMerges(qc, queryKeys.jobs(userId), async () => {
    let q = supabaseClient
      .from('jobs')
      .select('*')
      .eq('owner_id', userId)
      .order('created_at', { ascending: false })
      .limit(JOBS_LIMIT);
    if (signal) q = q.abortSignal(signal);
    return readRows('jobs', must<unknown>(await q));
  });
}

/** The signed-in user's jobs, newest first (at most 500). */
export const jobsQuery = atomWithQuery((get) => {
  const userId = get(userIdAtom) ?? '';
  const qc = get(queryClientAtom);
  return {
    queryKey: queryKeys.jobs(userId),
    queryFn: ({ signal }) => fetchJobs(qc, userId, signal),
    enabled: userId !== '',
  };
});

/** One job, or null when it does not exist or is not the caller's. */
export const jobQuery = perKey((jobId: string) =>
  atomWithQuery(() => ({
    queryKey: queryKeys.job(jobId),
    queryFn: async ({ signal }): Promise<Job | null> =>
      readRow('jobs', must<unknown>(await supabaseClient.from('jobs').select('*').eq('id', jobId).abortSignal(signal).maybeSingle())),
  })),
);

/** A per-job list that realtime appends to: read through the live-merge journal. */
function liveJobList<K extends 'job_events' | 'job_artifacts'>(
  table: K,
  key: (jobId: string) => readonly unknown[],
  read: (jobId: string, signal: AbortSignal) => PromiseLike<{ data: unknown; error: unknown }>,
) {
  return perKey((jobId: string) =>
    atomWithQuery((get) => {
      const qc = get(queryClientAtom);
      const queryKey = key(jobId);
      return {
        queryKey,
        queryFn: ({ signal }: { signal: AbortSignal }) =>
          readWithLiveMerges(qc, queryKey, async () => readRows(table, must<unknown>(await read(jobId, signal)))),
      };
    }),
  );
}

/** A job's input and output files, oldest first. */
export const jobArtifactsQuery = liveJobList('job_artifacts', queryKeys.jobArtifacts, (jobId, signal) =>
  supabaseClient.from('job_artifacts').select('*').eq('job_id', jobId).order('created_at', { ascending: true }).abortSignal(signal),
);

/** A job's first 2000 events in timeline order. */
export const jobEventsQuery = liveJobList('job_events', queryKeys.jobEvents, (jobId, signal) =>
  supabaseClient
    .from('job_events')
    .select('*')
    .eq('job_id', jobId)
    .order('id', { ascending: true })
    .limit(EVENTS_LIMIT)
    .abortSignal(signal),
);

/** Query options of one stored object's bytes (shared by the viewers and the outputs zip). */
export function artifactBytesOptions(storagePath: string) {
  return {
    queryKey: queryKeys.artifactBytes(storagePath),
    queryFn: async ({ signal }: { signal?: AbortSignal }): Promise<ArrayBuffer> => {
      const blob = must<Blob>(await supabaseClient.storage.from(artifactBucket).download(storagePath, {}, { signal }));
      return blob.arrayBuffer();
    },
    // Stored objects never change.
    staleTime: Infinity,
    gcTime: BYTES_GC_TIME_MS,
  };
}

export const artifactBytesQuery = perKey((storagePath: string) => atomWithQuery(() => artifactBytesOptions(storagePath)));

export function fetchWorkers(qc: QueryClient, signal?: AbortSignal): Promise<Worker[]> {
  return readWithLiveMerges(qc, queryKeys.workers, async () => {
    let q = supabaseClient.from('workers').select('*').order('name', { ascending: true });
    if (signal) q = q.abortSignal(signal);
    return readRows('workers', must<unknown>(await q));
  });
}

/** Every worker, by name. */
export const workersQuery = atomWithQuery((get) => {
  const signedIn = Boolean(get(userIdAtom));
  const qc = get(queryClientAtom);
  return {
    queryKey: queryKeys.workers,
    queryFn: ({ signal }) => fetchWorkers(qc, signal),
    enabled: signedIn,
    refetchInterval: WORKERS_REFETCH_MS,
  };
});

/** Engine accounts of the workers (administrators only), keyed by `workerAccountKey`. */
export const workerAccountsQuery = atomWithQuery((get) => ({
  queryKey: queryKeys.workerAccounts,
  queryFn: async ({ signal }): Promise<Record<string, WorkerAccount>> => {
    const rows = readRows('worker_accounts', must<unknown>(await supabaseClient.from('worker_accounts').select('*').abortSignal(signal)));
    const byKey: Record<string, WorkerAccount> = {};
    for (const row of rows) byKey[workerAccountKey(row.worker_id, row.engine)] = row;
    return byKey;
  },
  enabled: get(isAdminAtom),
  refetchInterval: WORKERS_REFETCH_MS,
}));

/** Worker id → worker, from the loaded workers (empty while they are not loaded). */
export const workersByIdAtom = indexByIdAtom(atom((get) => get(workersQuery).data));
