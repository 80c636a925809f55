// The demo fleet: what each demo worker machine reports about itself. The
// seed registers all of them; the demo worker process drives the online ones.

import type { Capabilities, EngineStatus, UsageLimit } from './types.ts';

/** A usage limit as configured; its reset time follows the clock. */
export interface LimitSetting {
  id: string;
  label: string;
  model?: string;
  used_percent: number;
  /** Length of the limit's window; null for a limit that never resets. */
  periodMs: number | null;
}

export interface EngineSetup {
  subscription: { kind: string; label: string };
  limits: LimitSetting[];
  efforts: Array<{ value: string; name: string }>;
  effort_default: string | null;
}

export interface WorkerAccount {
  engine: string;
  email: string | null;
  organization: string | null;
}

export interface WorkerProfile {
  id: string;
  name: string;
  version: string;
  engines: string[];
  /** Per engine what it reports; an engine without an entry has reported nothing yet. */
  engineSetup: Record<string, EngineSetup>;
  capabilities: Capabilities;
  accounts: WorkerAccount[];
}

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** Display names of the engines the client knows; others show their id. */
export const ENGINE_LABELS: Record<string, string> = {
  'claude-code': 'Claude Code',
  codex: 'Codex',
  'gemini-cli': 'Gemini CLI',
  opencode: 'OpenCode',
};

export function engineLabel(engine: string): string {
  return ENGINE_LABELS[engine] ?? engine;
}

const FULL_EFFORTS = [
  { value: 'low', name: 'Low' },
  { value: 'medium', name: 'Medium' },
  { value: 'high', name: 'High' },
  { value: 'xhigh', name: 'Extra high' },
];

export const DEMO_WORKERS: readonly WorkerProfile[] = [
  {
    id: 'c0a7e5a1-0000-4000-8000-00000000a701',
    name: 'atlas-01',
    version: '1.4.2',
    engines: ['claude-code', 'codex', 'gemini-cli'],
    engineSetup: {
      'claude-code': {
        subscription: { kind: 'max', label: 'Max 20x' },
        limits: [
          { id: 'five_hour', label: '5-hour session', used_percent: 79.9, periodMs: 5 * HOUR },
          { id: 'weekly', label: 'Weekly', used_percent: 80, periodMs: 7 * DAY },
          { id: 'weekly_model', label: 'Weekly (Opus)', model: 'Opus', used_percent: 100, periodMs: 7 * DAY },
        ],
        efforts: [...FULL_EFFORTS, { value: 'max', name: 'Max' }],
        effort_default: 'high',
      },
      // Logged out on this machine: reports its last known limit but takes no jobs.
      codex: {
        subscription: { kind: 'none', label: '' },
        limits: [{ id: 'weekly', label: 'Weekly', used_percent: 12, periodMs: 7 * DAY }],
        efforts: [],
        effort_default: null,
      },
      // gemini-cli has not reported anything yet.
    },
    capabilities: { os: 'linux', arch: 'x86_64', builtin_agents: ['ostrevan', 'quillon'] },
    accounts: [
      { engine: 'claude-code', email: 'cad-team@example.com', organization: 'Tavex Engineering' },
      { engine: 'codex', email: 'ops@example.com', organization: null },
    ],
  },
  {
    id: 'c0a7e5a1-0000-4000-8000-00000000b702',
    name: 'birch-02',
    version: '1.4.1',
    engines: ['codex', 'opencode'],
    engineSetup: {
      codex: {
        subscription: { kind: 'plus', label: 'ChatGPT Plus' },
        limits: [
          { id: 'five_hour', label: '5-hour', used_percent: 250, periodMs: 5 * HOUR },
          { id: 'weekly', label: 'Weekly', used_percent: 41.5, periodMs: 7 * DAY },
          { id: 'credits', label: 'Cloud credits', used_percent: 5, periodMs: null },
        ],
        efforts: FULL_EFFORTS,
        effort_default: 'medium',
      },
      opencode: {
        subscription: { kind: 'api', label: 'API key' },
        limits: [],
        efforts: [],
        effort_default: null,
      },
    },
    capabilities: { os: 'macos', arch: 'aarch64', builtin_agents: ['ostrevan', 'quillon', 'sablo'] },
    accounts: [{ engine: 'codex', email: null, organization: 'Tavex Corvane' }],
  },
  {
    id: 'c0a7e5a1-0000-4000-8000-00000000c703',
    name: 'cedar-03',
    version: '',
    engines: ['claude-code'],
    engineSetup: {
      'claude-code': {
        subscription: { kind: 'pro', label: 'Pro' },
        limits: [{ id: 'weekly', label: 'Weekly', used_percent: 100, periodMs: 7 * DAY }],
        efforts: [],
        effort_default: null,
      },
    },
    // More agents than a card shows before folding; the last ones are unknown here and show their ids.
    capabilities: {
      os: 'windows',
      arch: 'x86_64',
      builtin_agents: ['ostrevan', 'quillon', 'sablo', 'gauge-check', 'weld-map', 'bom-merge', 'tolerance-stack', 'sheet-flat'],
    },
    accounts: [],
  },
];

/** The demo workers that the worker process keeps online; the rest stay offline. */
export const ONLINE_DEMO_WORKERS = DEMO_WORKERS.slice(0, 2);

/** The next reset of a limit with the given window, on boundaries counted from the epoch. */
function nextReset(now: number, periodMs: number): number {
  return Math.floor(now / periodMs) * periodMs + periodMs;
}

function usageLimit(setting: LimitSetting, now: number): UsageLimit {
  const limit: UsageLimit = {
    id: setting.id,
    label: setting.label,
    used_percent: setting.used_percent,
    resets_at: setting.periodMs === null ? null : new Date(nextReset(now, setting.periodMs)).toISOString(),
  };
  if (setting.model !== undefined) limit.model = setting.model;
  return limit;
}

/** What the worker reports for its engines at `now`. */
export function engineStatus(profile: WorkerProfile, now: Date): Record<string, EngineStatus> {
  const out: Record<string, EngineStatus> = {};
  for (const [engine, setup] of Object.entries(profile.engineSetup)) {
    out[engine] = {
      subscription: { ...setup.subscription },
      limits: setup.limits.map((l) => usageLimit(l, now.getTime())),
      checked_at: now.toISOString(),
      efforts: setup.efforts.map((e) => ({ ...e })),
      effort_default: setup.effort_default,
    };
  }
  return out;
}

/** Engines that can take jobs: all listed ones except those logged out. */
export function usableEngines(profile: WorkerProfile): string[] {
  return profile.engines.filter((e) => profile.engineSetup[e]?.subscription.kind !== 'none');
}
