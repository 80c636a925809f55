// Which queued jobs a worker may take, and how it reads a job's options.

import { usableEngines, type WorkerProfile } from './fleet.ts';
import type { JobRow } from './types.ts';

export type Eligibility = { ok: true; engine: string } | { ok: false; reason: string };

/**
 * Whether `profile` may run `job`: the job must name this worker or none, its
 * engine (or, without one, any engine) must be logged in here, and an agent
 * job's agent must be among the worker's capabilities.
 */
export function eligibility(job: Pick<JobRow, 'target_worker_id' | 'engine' | 'builtin_agent'>, profile: WorkerProfile): Eligibility {
  if (job.target_worker_id !== null && job.target_worker_id !== profile.id) {
    return { ok: false, reason: 'meant for another worker' };
  }
  const usable = usableEngines(profile);
  let engine: string | undefined;
  if (job.engine !== null) {
    if (!usable.includes(job.engine)) return { ok: false, reason: `engine ${job.engine} is not usable here` };
    engine = job.engine;
  } else {
    engine = usable[0];
    if (engine === undefined) return { ok: false, reason: 'no engine is logged in' };
  }
  if (job.builtin_agent !== null) {
    const agents = profile.capabilities.builtin_agents;
    if (!Array.isArray(agents) || !agents.includes(job.builtin_agent)) {
      return { ok: false, reason: `agent ${job.builtin_agent} is not installed here` };
    }
  }
  return { ok: true, engine };
}

/** Queue order: higher priority first, then the oldest job. */
export function queueOrder(a: JobRow, b: JobRow): number {
  const pa = Number.isFinite(a.priority) ? Math.sign(a.priority) : 0;
  const pb = Number.isFinite(b.priority) ? Math.sign(b.priority) : 0;
  if (pa !== pb) return pb - pa;
  return Date.parse(a.created_at) - Date.parse(b.created_at);
}

export type ReportLocale = 'zh-CN' | 'en';

export interface JobOptions {
  locale: ReportLocale;
  /** The requested effort when it is a plausible effort id; never shown raw otherwise. */
  effort: string | null;
  /** True when an effort was given but is not a plausible id. */
  effortInvalid: boolean;
}

const EFFORT_ID = /^[a-z][a-z0-9_-]{0,31}$/;
const CJK = /[\u3400-\u9fff]/;

/**
 * Reads a job's `options` as the owner wrote them. Nothing in them is
 * trusted: unknown shapes fall back to defaults, and only short plain ids
 * pass through as effort.
 */
export function readOptions(job: Pick<JobRow, 'options' | 'builtin_agent' | 'instructions' | 'title'>): JobOptions {
  const options = job.options !== null && typeof job.options === 'object' && !Array.isArray(job.options)
    ? (job.options as Record<string, unknown>)
    : {};
  let locale: ReportLocale;
  if (options.locale === 'en') locale = 'en';
  else if (options.locale !== undefined || job.builtin_agent !== null) locale = 'zh-CN';
  else locale = CJK.test(`${job.title}\n${job.instructions}`) ? 'zh-CN' : 'en';

  const raw = options.effort;
  if (raw === undefined || raw === null || raw === '') return { locale, effort: null, effortInvalid: false };
  if (typeof raw === 'string' && EFFORT_ID.test(raw)) return { locale, effort: raw, effortInvalid: false };
  return { locale, effort: null, effortInvalid: true };
}

export type EffortOutcome =
  | { kind: 'set'; effort: string; requested: string | null }
  | { kind: 'unsupported'; effort: string }
  | { kind: 'none' };

/**
 * What the engine does with the requested effort: an engine that lists effort
 * levels uses the requested one when it offers it, else its default; an
 * engine without levels runs without one.
 */
export function resolveEffort(requested: string | null, efforts: Array<{ value: string }>, effortDefault: string | null): EffortOutcome {
  const values = efforts.map((e) => e.value);
  if (values.length === 0) return requested === null ? { kind: 'none' } : { kind: 'unsupported', effort: requested };
  if (requested !== null && values.includes(requested)) return { kind: 'set', effort: requested, requested };
  const fallback = effortDefault !== null && values.includes(effortDefault) ? effortDefault : values.includes('medium') ? 'medium' : values[0];
  return { kind: 'set', effort: fallback, requested };
}
