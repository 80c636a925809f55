// The rules of the job detail page: what a job's state allows, which tab shows,
// and how file views open and close.
import { ACTIVE_STATUSES, FINISHED_STATUSES, type Job, type JobArtifact, type JobEvent } from '../data/types';
import type { ArchiveEntry } from '../viewers/archive';

/** At most this many file views are open at once; opening one more closes the oldest. */
export const MAX_VIEWER_TABS = 6;

/** One open file view: a stored file, an archive's listing, or one entry of an archive. */
export interface ViewerTab {
  key: string;
  artifactId: JobArtifact['id'];
  entry?: ArchiveEntry;
  entryIndex?: number;
}

export type FixedTab = 'result' | 'timeline' | 'instructions';
/** The tab the user picked: none (follow the default), a fixed tab, or `file:` and a view's key. */
export type SelectedTab = null | FixedTab | `file:${string}`;

export const viewTab = (artifactId: JobArtifact['id']): ViewerTab => ({ key: `view-${artifactId}`, artifactId });
export const browseTab = (artifactId: JobArtifact['id']): ViewerTab => ({ key: `browse-${artifactId}`, artifactId });
export const entryTab = (artifactId: JobArtifact['id'], entry: ArchiveEntry, entryIndex: number): ViewerTab => ({
  key: `entry-${artifactId}-${entryIndex}`,
  artifactId,
  entry,
  entryIndex,
});

export const isActive = (job: Pick<Job, 'status'>) => ACTIVE_STATUSES.includes(job.status);
export const isFinished = (job: Pick<Job, 'status'>) => FINISHED_STATUSES.includes(job.status);

export function hasResult(job: Pick<Job, 'result_summary' | 'error'>, outputCount: number): boolean {
  return Boolean(job.result_summary) || Boolean(job.error) || outputCount > 0;
}

/** A finished agent job may run again for everyone who sees it; a finished custom job only for an administrator. */
export function mayRunAgain(job: Pick<Job, 'status' | 'builtin_agent'>, isAdmin: boolean): boolean {
  return isFinished(job) && (Boolean(job.builtin_agent) || isAdmin);
}

/** The tab shown when the user has not picked one: the result of a finished job that has one, else the timeline. */
export function defaultTab(finished: boolean, withResult: boolean): FixedTab {
  return finished && withResult ? 'result' : 'timeline';
}

/**
 * The tab to show: the selected one, unless it is none or a tab the bar does not
 * offer now (a file view not shown, the result of an unfinished job, the
 * instructions of an agent job after moving from a custom one).
 */
export function currentTab(selected: SelectedTab, offered: readonly string[], fallback: FixedTab): Exclude<SelectedTab, null> {
  return selected !== null && offered.includes(selected) ? selected : fallback;
}

/** The tabs the bar offers, in order. */
export function offeredTabs(finished: boolean, custom: boolean, fileKeys: readonly string[]): string[] {
  return [...(finished ? ['result'] : []), 'timeline', ...(custom ? ['instructions'] : []), ...fileKeys.map((k) => `file:${k}`)];
}

/** Opens a file view: one already open keeps its place; a new one is appended and the oldest beyond six closed. */
export function openTab(tabs: readonly ViewerTab[], tab: ViewerTab): ViewerTab[] {
  if (tabs.some((t) => t.key === tab.key)) return tabs as ViewerTab[];
  return [...tabs, tab].slice(-MAX_VIEWER_TABS);
}

/** Closes a file view; when it was the current tab the selection goes back to the default, never to a neighbour. */
export function closeTab(
  tabs: readonly ViewerTab[],
  key: string,
  selected: SelectedTab,
  current: string,
): { tabs: ViewerTab[]; selected: SelectedTab } {
  return {
    tabs: tabs.filter((t) => t.key !== key),
    selected: current === `file:${key}` ? null : selected,
  };
}

/**
 * The error text of the Result tab: the translation of the last coded error
 * event when the table has one for its code, else the job's own error.
 */
export function errorText(
  jobError: string | null,
  events: readonly JobEvent[],
  coded: (code: string, values: Record<string, unknown>) => string | null,
): string {
  for (let i = events.length - 1; i >= 0; i -= 1) {
    const e = events[i];
    const code = e.kind === 'error' ? e.payload?.code : undefined;
    if (typeof code === 'string') return coded(code, e.payload ?? {}) ?? jobError ?? '';
  }
  return jobError ?? '';
}

/** The priority label key of a job's priority. */
export function priorityKey(priority: number): string {
  return priority > 0 ? 'newJob.priorityHigh' : priority < 0 ? 'newJob.priorityLow' : 'newJob.priorityNormal';
}
