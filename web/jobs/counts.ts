// What the dashboard and the job list count and show, as plain functions of
// the loaded rows.
import { effectiveWorkerStatus, type Job, type Worker } from '../data/types';
import { JOB_FILTERS, passesFilter, type JobFilter } from './constants';

export const RECENT_JOBS = 8;

export interface DashboardCounts {
  active: number;
  running: number;
  queued: number;
  succeeded: number;
  failed: number;
  online: number;
  idle: number;
  workers: number;
}

export function dashboardCounts(
  jobs: readonly Pick<Job, 'status'>[],
  workers: readonly Pick<Worker, 'status' | 'last_heartbeat_at'>[],
  nowMs: number,
): DashboardCounts {
  let running = 0;
  let active = 0;
  let succeeded = 0;
  let failed = 0;
  for (const { status } of jobs) {
    if (status === 'running' || status === 'claimed') running += 1;
    if (passesFilter({ status }, 'active')) active += 1;
    if (status === 'succeeded') succeeded += 1;
    if (status === 'failed') failed += 1;
  }
  let online = 0;
  let idle = 0;
  for (const w of workers) {
    const status = effectiveWorkerStatus(w, nowMs);
    if (status !== 'offline') online += 1;
    if (status === 'idle') idle += 1;
  }
  return { active, running, queued: active - running, succeeded, failed, online, idle, workers: workers.length };
}

export function filterCounts(jobs: readonly Pick<Job, 'status'>[]): Record<JobFilter, number> {
  // Each job counted once by status, then each filter over the statuses: the list
  // is counted again with every live update.
  const byStatus = new Map<Job['status'], number>();
  for (const { status } of jobs) byStatus.set(status, (byStatus.get(status) ?? 0) + 1);
  const counts = Object.fromEntries(JOB_FILTERS.map((f) => [f, 0])) as Record<JobFilter, number>;
  for (const [status, n] of byStatus) for (const f of JOB_FILTERS) if (passesFilter({ status }, f)) counts[f] += n;
  return counts;
}

/** Search over what the user typed into a job: title, instructions, engine id and agent id. */
export function matchesSearch(
  job: Pick<Job, 'title' | 'instructions' | 'engine' | 'builtin_agent'>,
  needle: string,
): boolean {
  if (!needle) return true;
  return (
    job.title.toLowerCase().includes(needle) ||
    job.instructions.toLowerCase().includes(needle) ||
    (job.engine ?? '').toLowerCase().includes(needle) ||
    (job.builtin_agent ?? '').toLowerCase().includes(needle)
  );
}

/** The rows the list shows: in list order, passing the filter and matching the (raw) search text. */
export function shownJobs<J extends Job>(jobs: readonly J[], filter: JobFilter, search: string): J[] {
  const needle = search.trim().toLowerCase();
  return jobs.filter((j) => passesFilter(j, filter) && matchesSearch(j, needle));
}

/**
 * Rows per body of the job table. A body far off screen is skipped as a whole
 * (its rows cost nothing to lay out or paint) and its rows draw their status
 * pills once it comes near the screen; the first body draws them at once.
 * Even, so the striping of every body continues the one before.
 */
export const ROWS_PER_GROUP = 16;

/** Where each body of `size` rows starts in a list of `count` rows (the last body may be shorter). */
export function groupStarts(count: number, size: number = ROWS_PER_GROUP): number[] {
  const starts: number[] = [];
  for (let at = 0; at < count; at += size) starts.push(at);
  return starts;
}

/** Whether two lists hold the same rows (the very same objects) in the `count` places from `start`. */
export function sameRows<T>(a: readonly T[], b: readonly T[], start: number, count: number): boolean {
  if (a === b) return true;
  const shown = (list: readonly T[]) => Math.max(0, Math.min(list.length - start, count));
  const n = shown(a);
  if (n !== shown(b)) return false;
  for (let i = start; i < start + n; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * What a screen shows for one cached read: its rows once any have arrived (a
 * failed background read keeps what is cached), else the read's error, else
 * the loading state while the first read runs.
 */
export type ReadState = 'ready' | 'failed' | 'loading';

export function readState(query: { data?: unknown; isError: boolean }): ReadState {
  if (query.data !== undefined) return 'ready';
  return query.isError ? 'failed' : 'loading';
}
