// Merging single changed rows (from realtime and from the client's own writes)
// into the cached records and lists. Every merge is idempotent by id: a row that
// is already there is replaced in place, an event or artifact already there is
// not appended again, so realtime events, refetches and mutation results may
// arrive in any order.
//
// A list read that is in flight while rows are merged would otherwise overwrite
// them with its answer, which may be older than the merged rows. Reads of the
// live lists therefore go through `readWithLiveMerges`: merges that happen while
// the read runs are noted and applied again on top of its answer.
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { queryKeys } from './keys';
import type { Job, JobArtifact, JobEvent, Worker } from './types';

type ListEdit<T> = (list: T[]) => T[];

// Per query cache: query hash → edits made while a read of that list runs.
const journals = new WeakMap<QueryClient, Map<string, Set<ListEdit<unknown>[]>>>();

function hashOf(key: QueryKey): string {
  return JSON.stringify(key);
}

function journalsOf(qc: QueryClient): Map<string, Set<ListEdit<unknown>[]>> {
  let m = journals.get(qc);
  if (!m) {
    m = new Map();
    journals.set(qc, m);
  }
  return m;
}

/**
 * Runs a list read; edits merged into that list while it runs are applied to
 * its answer before the answer reaches the cache.
 */
export async function readWithLiveMerges<T>(qc: QueryClient, key: QueryKey, read: () => Promise<T[]>): Promise<T[]> {
  const all = journalsOf(qc);
  const hash = hashOf(key);
  const journal: ListEdit<unknown>[] = [];
  let active = all.get(hash);
  if (!active) {
    active = new Set();
    all.set(hash, active);
  }
  active.add(journal);
  try {
    let rows = await read();
    for (const edit of journal) rows = (edit as ListEdit<T>)(rows);
    return rows;
  } finally {
    active.delete(journal);
    if (active.size === 0 && all.get(hash) === active) all.delete(hash);
  }
}

/** Applies an edit to the loaded list (if any) and notes it for reads in flight. */
function editList<T>(qc: QueryClient, key: QueryKey, edit: ListEdit<T>): void {
  const active = journals.get(qc)?.get(hashOf(key));
  if (active) for (const journal of active) journal.push(edit as ListEdit<unknown>);
  if (qc.getQueryData(key) !== undefined) {
    qc.setQueryData<T[]>(key, (list) => (list ? edit(list) : list));
  }
}

/** Replaces the list's row of the same id in place; a row not in the list yet is added by `add`. */
function upsertBy<T extends { id: unknown }>(row: T, add: ListEdit<T>): ListEdit<T> {
  return (list) => {
    const at = list.findIndex((r) => r.id === row.id);
    if (at < 0) return add(list);
    if (list[at] === row) return list;
    const next = list.slice();
    next[at] = row;
    return next;
  };
}

function appendMissing<T extends { id: unknown }>(row: T): ListEdit<T> {
  return (list) => (list.some((r) => r.id === row.id) ? list : [...list, row]);
}

const byName = (a: Worker, b: Worker) => a.name.localeCompare(b.name);

/**
 * Puts a job row into the cache: its own record, and the owner's loaded list
 * (in place when the job is there, else first; the list is not re-sorted).
 */
export function upsertJobInCache(qc: QueryClient, row: Job): void {
  qc.setQueryData(queryKeys.job(row.id), row);
  editList<Job>(qc, queryKeys.jobs(row.owner_id), upsertBy(row, (list) => [row, ...list]));
}

/** Forgets a deleted job: its record entirely, and its place in the owner's list. */
export function removeJobFromCache(qc: QueryClient, id: string, ownerId: string): void {
  qc.removeQueries({ queryKey: queryKeys.job(id), exact: true });
  editList<Job>(qc, queryKeys.jobs(ownerId), (list) =>
    list.some((j) => j.id === id) ? list.filter((j) => j.id !== id) : list,
  );
}

/** Appends an event to its job's loaded timeline unless it is already there. */
export function appendEventInCache(qc: QueryClient, event: JobEvent): void {
  editList(qc, queryKeys.jobEvents(event.job_id), appendMissing(event));
}

/** Appends an artifact to its job's loaded list unless it is already there. */
export function appendArtifactInCache(qc: QueryClient, artifact: JobArtifact): void {
  editList(qc, queryKeys.jobArtifacts(artifact.job_id), appendMissing(artifact));
}

/** Replaces a worker in place, or appends it and sorts the list by name. */
export function upsertWorkerInCache(qc: QueryClient, row: Worker): void {
  editList<Worker>(qc, queryKeys.workers, upsertBy(row, (list) => [...list, row].sort(byName)));
}
