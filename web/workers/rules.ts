// Rules of the workers page (and the new-job form's worker list): order,
// counts, platform line and agent tags.
import { effectiveWorkerStatus } from '../data/workers';
import type { BuiltinAgent, LocalizedMap, Worker, WorkerStatus } from '../data/types';

/** Rank of each effective status in a worker list. */
export const WORKER_STATUS_ORDER: Record<WorkerStatus, number> = { busy: 0, idle: 1, draining: 2, offline: 3 };

/** Display words of reported operating systems and processors; other values show as reported. */
export const PLATFORM_LABELS: Record<string, string> = {
  macos: 'macOS',
  linux: 'Linux',
  windows: 'Windows',
  aarch64: 'arm64',
  x86_64: 'x64',
};

/** Agent tags shown before the rest folds away. */
export const MAX_AGENT_TAGS = 6;

/** A status outside the known four ranks after all of them. */
function rank(status: string): number {
  return Object.prototype.hasOwnProperty.call(WORKER_STATUS_ORDER, status) ? WORKER_STATUS_ORDER[status as WorkerStatus] : 4;
}

/**
 * A sorted copy: busy, idle, draining, offline by the status each worker shows
 * at `nowMs`, then by name. The given list keeps its order.
 */
export function sortWorkersByStatus<W extends Pick<Worker, 'name' | 'status' | 'last_heartbeat_at'>>(workers: readonly W[], nowMs: number): W[] {
  return workers
    .map((worker) => ({ worker, rank: rank(effectiveWorkerStatus(worker, nowMs)) }))
    .sort((a, b) => a.rank - b.rank || String(a.worker.name ?? '').localeCompare(String(b.worker.name ?? '')))
    .map((entry) => entry.worker);
}

export interface WorkerSummary {
  online: number;
  busy: number;
  total: number;
}

/** Online (not offline), busy and all workers, by the status each shows at `nowMs`. */
export function workerSummary(workers: readonly Pick<Worker, 'status' | 'last_heartbeat_at'>[], nowMs: number): WorkerSummary {
  let online = 0;
  let busy = 0;
  for (const worker of workers) {
    const status = effectiveWorkerStatus(worker, nowMs);
    if (status !== 'offline') online += 1;
    if (status === 'busy') busy += 1;
  }
  return { online, busy, total: workers.length };
}

function platformWord(value: unknown): string | null {
  if (typeof value !== 'string' || value === '') return null;
  return Object.prototype.hasOwnProperty.call(PLATFORM_LABELS, value) ? PLATFORM_LABELS[value] : value;
}

/** "Linux · x64": the display words of `os` and `arch`, parts that are missing or not texts left out. */
export function platformLine(capabilities: Worker['capabilities'] | null | undefined): string {
  const caps = capabilities && typeof capabilities === 'object' ? capabilities : {};
  return [platformWord(caps.os), platformWord(caps.arch)].filter((w): w is string => w !== null).join(' · ');
}

/** The agent ids a worker reports, or none when the value is not a list. */
export function workerAgentIds(capabilities: Worker['capabilities'] | null | undefined): string[] {
  const list = capabilities && typeof capabilities === 'object' ? capabilities.builtin_agents : undefined;
  return Array.isArray(list) ? list.map((id) => String(id)) : [];
}

/** Each agent id's localised name (through `localize`), or the id itself for an unknown or unnamed agent. */
export function agentTagNames(
  ids: readonly string[],
  agents: ReadonlyMap<string, Pick<BuiltinAgent, 'name'>>,
  localize: (name: LocalizedMap) => string,
): string[] {
  return ids.map((id) => {
    const agent = agents.get(id);
    return (agent && localize(agent.name)) || id;
  });
}

/** The tags shown and how many are folded away (0 when nothing is). */
export function shownTags<T>(names: readonly T[], folded: boolean): { shown: readonly T[]; extra: number } {
  const extra = names.length - MAX_AGENT_TAGS;
  if (folded && extra > 0) return { shown: names.slice(0, MAX_AGENT_TAGS), extra };
  return { shown: names, extra: Math.max(0, extra) };
}

/** A job id as a short link text: its first 8 characters and an ellipsis. */
export function shortJobId(id: string): string {
  return `${Array.from(id).slice(0, 8).join('')}…`;
}
