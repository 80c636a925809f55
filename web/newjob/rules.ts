// Rules of the new-job form: which agent is chosen, which files it takes, the
// worker list, engine and effort, the automatic title and when the form can be
// sent. Plain functions over plain values; the page only wires them up.
import { effectiveWorkerStatus, usableEngines, workersForAgent } from '../data/workers';
import type { BuiltinAgent, EngineStatus, Worker } from '../data/types';
import { DEFAULT_EFFORTS } from '../jobs/constants';
import { cutText } from '../i18n/format';
import { sortWorkersByStatus } from '../workers/rules';

/** The agent choice that means a custom job (administrators only). */
export const CUSTOM_AGENT = 'custom';
/** The any-worker item, and the engine choice before the user picks one. */
export const ANY_OPTION = 'any';
/** An agent job's title is cut to this many UTF-16 units. */
export const TITLE_LIMIT = 200;
/** The effort tried last before the first offered one. */
const FALLBACK_EFFORT = 'medium';

export type AgentFields = Pick<BuiltinAgent, 'id' | 'enabled' | 'input_extensions' | 'efforts' | 'default_effort'>;

/** What the form is filled in for: an agent's job, a custom job, or nothing (no agent available). */
export type AgentChoice<A> = { kind: 'agent'; agent: A } | { kind: 'custom' } | { kind: 'none' };

/** The value of a design-system event (its `detail`), of a text, or of anything else, as text. */
export function eventValue(value: unknown): string {
  if (typeof value === 'object' && value !== null && 'detail' in value) {
    const detail = (value as { detail: unknown }).detail;
    return detail == null ? '' : String(detail);
  }
  if (typeof value === 'string') return value;
  return value == null ? '' : String(value);
}

/**
 * The agent the form is for: `custom` for an administrator; else the enabled
 * agent with that id; else the first enabled one; else a custom job for an
 * administrator and nothing for anybody else.
 */
export function chosenAgent<A extends AgentFields>(param: string | null, agents: readonly A[], isAdmin: boolean): AgentChoice<A> {
  if (param === CUSTOM_AGENT && isAdmin) return { kind: 'custom' };
  const enabled = agents.filter((a) => a.enabled);
  const agent = enabled.find((a) => a.id === param) ?? enabled[0];
  if (agent) return { kind: 'agent', agent };
  return isAdmin ? { kind: 'custom' } : { kind: 'none' };
}

/** The agent of a choice, or null for a custom job and for no choice. */
export function agentOf<A>(choice: AgentChoice<A>): A | null {
  return choice.kind === 'agent' ? choice.agent : null;
}

/** The extensions an agent takes, lower case; none (anything goes) for a custom job. */
function extensionsOf(agent: Pick<BuiltinAgent, 'input_extensions'> | null): string[] {
  if (!agent) return [];
  return Array.isArray(agent.input_extensions) ? agent.input_extensions.map((e) => String(e).toLowerCase()) : [];
}

/** True for a custom job; else when the lower-cased name ends with one of the agent's endings. */
export function agentAcceptsFile(agent: Pick<BuiltinAgent, 'input_extensions'> | null, name: string): boolean {
  if (!agent) return true;
  const lower = name.toLowerCase();
  return extensionsOf(agent).some((ending) => ending !== '' && lower.endsWith(ending));
}

/** The drop area's file filter: the agent's endings joined by commas; none for a custom job. */
export function acceptAttribute(agent: Pick<BuiltinAgent, 'input_extensions'> | null): string | undefined {
  return agent ? extensionsOf(agent).join(',') : undefined;
}

/**
 * Adds picked files: the ones the agent does not take are refused (their
 * names answered), the others appended in order unless a file of the same
 * name is listed already.
 */
export function addFiles<F extends { name: string }>(
  listed: readonly F[],
  picked: readonly F[],
  agent: Pick<BuiltinAgent, 'input_extensions'> | null,
): { files: F[]; refused: string[] } {
  const files = [...listed];
  const names = new Set(listed.map((f) => f.name));
  const refused: string[] = [];
  for (const file of picked) {
    if (!agentAcceptsFile(agent, file.name)) {
      refused.push(file.name);
    } else if (!names.has(file.name)) {
      names.add(file.name);
      files.push(file);
    }
  }
  return { files, refused };
}

/** The listed files another agent takes too (the rest are dropped without a word). */
export function keepAccepted<F extends { name: string }>(files: readonly F[], agent: Pick<BuiltinAgent, 'input_extensions'> | null): F[] {
  return files.filter((f) => agentAcceptsFile(agent, f.name));
}

type WorkerFields = Pick<Worker, 'id' | 'name' | 'status' | 'last_heartbeat_at' | 'engines' | 'engine_status' | 'capabilities'>;

/** The workers that can run the agent (all for a custom job), busiest status first, then by name; a copy. */
export function workerChoices<W extends WorkerFields>(workers: readonly W[], agentId: string | null, nowMs: number): W[] {
  return sortWorkersByStatus(workersForAgent([...workers], agentId), nowMs);
}

/** The listed worker the choice names, or null for `any` and for a worker no longer listed. */
export function chosenWorker<W extends Pick<Worker, 'id'>>(listed: readonly W[], choice: string): W | null {
  if (choice === ANY_OPTION) return null;
  return listed.find((w) => w.id === choice) ?? null;
}

/** The help line under the worker select. */
export function workerHelpKey(listed: readonly unknown[], chosen: Pick<Worker, 'status' | 'last_heartbeat_at'> | null, nowMs: number): string {
  if (listed.length === 0) return 'newJob.noWorkers';
  if (chosen && effectiveWorkerStatus(chosen, nowMs) === 'offline') return 'newJob.workerOffline';
  if (chosen) return 'newJob.workerChosen';
  return 'newJob.workerAnyHelp';
}

/** The engine a job runs on: none without a worker; else the choice when usable, else the first usable one (null when none is). */
export function chosenEngine(worker: Pick<Worker, 'engines' | 'engine_status'> | null, choice: string): string | null {
  if (!worker) return null;
  const usable = usableEngines(worker);
  if (usable.includes(choice)) return choice;
  return usable[0] ?? null;
}

export interface EffortOption {
  value: string;
  /** The engine's own name of the level, when the engine reported it. */
  name: string | null;
}

/**
 * The effort levels offered: the engine's reported ones when it lists any;
 * otherwise the agent's list (an empty list offers none), or the default
 * levels when the agent lists none or the job is custom.
 */
export function effortOptions(
  engineStatus: Pick<EngineStatus, 'efforts'> | null | undefined,
  agent: Pick<BuiltinAgent, 'efforts'> | null,
): { options: EffortOption[]; fromEngine: boolean } {
  const reported = Array.isArray(engineStatus?.efforts)
    ? engineStatus.efforts.filter((e) => e && typeof e.value === 'string' && e.value !== '')
    : [];
  if (reported.length > 0) {
    return { options: reported.map((e) => ({ value: e.value, name: typeof e.name === 'string' ? e.name : null })), fromEngine: true };
  }
  const own = agent && Array.isArray(agent.efforts) ? agent.efforts : DEFAULT_EFFORTS;
  return { options: own.map((value) => ({ value: String(value), name: null })), fromEngine: false };
}

/**
 * The effort preselected: the first of the user's choice, the agent's default,
 * the engine's default and `medium` that is offered; else the first offered;
 * null when nothing is offered.
 */
export function effectiveEffort(
  options: readonly EffortOption[],
  userChoice: string | null,
  agentDefault: string | null | undefined,
  engineDefault: string | null | undefined,
): string | null {
  const offered = new Set(options.map((o) => o.value));
  for (const candidate of [userChoice, agentDefault, engineDefault, FALLBACK_EFFORT]) {
    if (candidate && offered.has(candidate)) return candidate;
  }
  return options[0]?.value ?? null;
}

/**
 * The effort sent with the job: with an engine the effective one; without one
 * (or when nothing is offered) the agent's default as it is; else none.
 */
export function effortToSend(
  engine: string | null,
  effective: string | null,
  agent: Pick<BuiltinAgent, 'default_effort'> | null,
): string | undefined {
  if (engine && effective) return effective;
  return agent?.default_effort || undefined;
}

/** The report language first offered: Chinese for a Chinese interface, else English. */
export function initialReportLocale(language: string | undefined): 'zh-CN' | 'en' {
  return (language ?? '').startsWith('zh') ? 'zh-CN' : 'en';
}

/** A report language select value: `en`, anything else Chinese. */
export function reportLocale(value: string): 'zh-CN' | 'en' {
  return value === 'en' ? 'en' : 'zh-CN';
}

/** The priority select's value as an integer; 0 when it does not read as one. */
export function parsePriority(value: string): number {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? 0 : n;
}

/** The agent's name, " · " and the first file's name; null without a file (or for a custom job). */
export function automaticTitle(agentName: string | null, files: readonly { name: string }[]): string | null {
  if (agentName === null || files.length === 0) return null;
  return `${agentName} · ${files[0].name}`;
}

/**
 * The title sent: a custom job's trimmed typed title whole; an agent job's
 * trimmed typed title, or the automatic one when blank, cut to 200 UTF-16
 * units without splitting a surrogate pair.
 */
export function titleToSend(custom: boolean, typed: string, automatic: string | null): string {
  const trimmed = typed.trim();
  if (custom) return trimmed;
  return cutText(trimmed || automatic || '', TITLE_LIMIT);
}

export interface SendState {
  pending: boolean;
  choice: AgentChoice<unknown>;
  /** The chosen worker's usable engines, or null when no worker is chosen. */
  workerEngines: readonly string[] | null;
  title: string;
  instructions: string;
  fileCount: number;
}

/** Whether either button may send the form. */
export function canSend(s: SendState): boolean {
  if (s.pending) return false;
  if (s.workerEngines !== null && s.workerEngines.length === 0) return false;
  if (s.choice.kind === 'custom') return s.title.trim() !== '' && s.instructions.trim() !== '';
  if (s.choice.kind === 'agent') return s.fileCount > 0;
  return false;
}

/** The key names of the send shortcut for a platform name. */
export function shortcutKeys(platform: string): string {
  return /Mac|iPhone|iPad/.test(platform) ? '⌘ Enter' : 'Ctrl Enter';
}

/** True for Ctrl+Enter or Cmd+Enter. */
export function isSendShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return e.key === 'Enter' && (e.ctrlKey || e.metaKey);
}
