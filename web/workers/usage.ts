// Rules of the engine usage views: bar levels, limit texts, the account line,
// the collapsed summary and the order in which a worker's engines are listed.
import { isEngineLoggedOut } from '../data/workers';
import type { EngineStatus, UsageLimit, Worker, WorkerAccount } from '../data/types';
import { DASH } from '../i18n/format';

/** From this percentage on a usage bar is a warning; from 100 on an error. */
export const USAGE_WARNING_PERCENT = 80;

export type UsageLevel = 'default' | 'warning' | 'error';

/** The bar's state for a percentage; a percentage that is no number (a faulty report) is `default`. */
export function usageLevel(percent: number): UsageLevel {
  if (percent >= 100) return 'error';
  if (percent >= USAGE_WARNING_PERCENT) return 'warning';
  return 'default';
}

/** A usable percentage, or null when the worker reported something that is no finite number. */
function finitePercent(percent: unknown): number | null {
  return typeof percent === 'number' && Number.isFinite(percent) ? percent : null;
}

/** The bar's value: the percentage capped at 100; an empty bar for a percentage that is no number. */
export function barValue(percent: unknown): number {
  const p = finitePercent(percent);
  return p === null ? 0 : Math.min(100, p);
}

/** The bar's state for a reported percentage; `default` for one that is no number. */
export function barLevel(percent: unknown): UsageLevel {
  const p = finitePercent(percent);
  return p === null ? 'default' : usageLevel(p);
}

/** The rounded percentage (halves upwards: 79.5 gives 80), or null when there is no number. */
export function roundedPercent(percent: unknown): number | null {
  const p = finitePercent(percent);
  return p === null ? null : Math.round(p);
}

/** The percentage as shown inside a bar: "80%", or a dash for a percentage that is no number. */
export function percentText(percent: unknown): string {
  const p = roundedPercent(percent);
  return p === null ? DASH : `${p}%`;
}

/** How a limit is named: a translation key with its values, or the worker's own label. */
export type LimitText = { key: string; values?: Record<string, string> } | { label: string };

export function limitText(limit: Pick<UsageLimit, 'id' | 'label' | 'model'>): LimitText {
  switch (limit.id) {
    case 'five_hour':
      return { key: 'workers.limitFiveHour' };
    case 'weekly':
      return { key: 'workers.limitWeekly' };
    case 'weekly_model':
      return { key: 'workers.limitWeeklyModel', values: { model: typeof limit.model === 'string' ? limit.model : '' } };
    default:
      return { label: typeof limit.label === 'string' ? limit.label : '' };
  }
}

/** The engine account as one line: e-mail and organisation, the empty ones left out, joined by " · ". */
export function accountLine(account: Pick<WorkerAccount, 'email' | 'organization'> | null | undefined): string {
  if (!account) return '';
  return [account.email, account.organization].filter((part): part is string => typeof part === 'string' && part !== '').join(' · ');
}

/** True when the engine's status says it is logged out. */
export function statusLoggedOut(status: EngineStatus | null | undefined): boolean {
  return status?.subscription?.kind === 'none';
}

/** The limits of a status, or an empty list when it lists none (or no list). */
export function statusLimits(status: EngineStatus | null | undefined): UsageLimit[] {
  return Array.isArray(status?.limits) ? status.limits : [];
}

/**
 * The limit a collapsed row sums up: the highest percentage, the first
 * reported among equal ones; none without limits. A percentage that is no
 * number ranks below every number.
 */
export function topLimit(status: EngineStatus | null | undefined): UsageLimit | null {
  let top: UsageLimit | null = null;
  let topValue = -Infinity;
  for (const limit of statusLimits(status)) {
    const value = finitePercent(limit.used_percent) ?? -Infinity;
    if (top === null || value > topValue) {
      top = limit;
      topValue = value;
    }
  }
  return top;
}

/**
 * The engines a usage container lists: with `only`, the worker's engines equal
 * to it; otherwise every engine, logged-in ones first, each group in the
 * worker's order. Works on a copy: the worker's own list keeps its order.
 */
export function listedEngines(worker: Pick<Worker, 'engines' | 'engine_status'>, only?: string | null): string[] {
  const engines = Array.isArray(worker.engines) ? worker.engines : [];
  if (only != null) return engines.filter((e) => e === only);
  const loggedIn = engines.filter((e) => !isEngineLoggedOut(worker, e));
  const loggedOut = engines.filter((e) => isEngineLoggedOut(worker, e));
  return [...loggedIn, ...loggedOut];
}

/** The element id of an engine's usage block or row. */
export function usageId(workerId: string, engine: string): string {
  return `worker-usage-${workerId}-${engine}`;
}
