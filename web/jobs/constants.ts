// Constants and small rules shared by the dashboard, the job list and the
// pages built on them.
import { ACTIVE_STATUSES, type Job, type JobStatus } from '../data/types';

/** Effort levels offered when neither the engine nor the agent lists any. */
export const DEFAULT_EFFORTS = ['low', 'medium', 'high', 'max'] as const;

export const ENGINE_NAMES: Record<string, string> = {
  'claude-code': 'Claude Code',
  codex: 'Codex',
  'gemini-cli': 'Gemini CLI',
  opencode: 'OpenCode',
};

/** An engine's display name, or its id for an engine we do not know. */
export function engineLabel(id: string): string {
  return Object.prototype.hasOwnProperty.call(ENGINE_NAMES, id) ? ENGINE_NAMES[id] : id;
}

export const JOB_FILTERS = ['all', 'active', 'succeeded', 'failed', 'cancelled', 'draft'] as const;
export type JobFilter = (typeof JOB_FILTERS)[number];

/** Chips shown only when they have jobs or are selected. */
export const OPTIONAL_FILTERS: readonly JobFilter[] = ['cancelled', 'draft'];

export function isJobFilter(value: unknown): value is JobFilter {
  return typeof value === 'string' && (JOB_FILTERS as readonly string[]).includes(value);
}

/** The translation key of a filter chip's label. */
export function filterLabelKey(filter: JobFilter): string {
  if (filter === 'all') return 'jobs.filterAll';
  if (filter === 'active') return 'jobs.filterActive';
  return `status.${filter}`;
}

export function passesFilter(job: Pick<Job, 'status'>, filter: JobFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'active') return ACTIVE_STATUSES.includes(job.status);
  return job.status === (filter as JobStatus);
}

/** The shortest time a refresh shows its spinner. */
export const MIN_REFRESH_SPIN_MS = 500;
