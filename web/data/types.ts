// Rows of the backend tables as the web client reads and writes them, the job
// and worker status sets, the event vocabulary, and the offline rule.

export const JOB_STATUSES = ['draft', 'queued', 'claimed', 'running', 'succeeded', 'failed', 'cancelled'] as const;
export type JobStatus = (typeof JOB_STATUSES)[number];

/** Statuses of a job that is waiting for or being worked on. */
export const ACTIVE_STATUSES: readonly JobStatus[] = ['queued', 'claimed', 'running'];
/** Statuses a job ends in; only these can be re-run. */
export const FINISHED_STATUSES: readonly JobStatus[] = ['succeeded', 'failed', 'cancelled'];

export const WORKER_STATUSES = ['idle', 'busy', 'draining', 'offline'] as const;
export type WorkerStatus = (typeof WORKER_STATUSES)[number];

export const ENGINE_IDS = ['claude-code', 'codex', 'gemini-cli', 'opencode'] as const;

export const EVENT_KINDS = [
  'status',
  'progress',
  'agent_message',
  'agent_thought',
  'plan',
  'error',
  'tool_call',
  'tool_result',
  'log',
] as const;
export type EventKind = (typeof EVENT_KINDS)[number];

/** Event codes the translation table knows, with the payload keys their texts use. */
export const EVENT_CODES = {
  inputs_downloaded: ['count', 'files'],
  outputs_uploaded: ['count'],
  agent_started: ['agent'],
  permission: ['outcome', 'tool'],
  timed_out: ['seconds'],
  output_too_large: ['name'],
  drawings_found: ['count', 'files'],
  effort_set: ['effort'],
  effort_unsupported: ['effort'],
  models_ready: ['count', 'files'],
  freecad_starting: [],
  freecad_started: [],
  freecad_cleaned: ['count'],
  freecad_unavailable: [],
  workspace_removed: [],
  step_tool: ['tool'],
  step_read: [],
  step_write: [],
  step_compute: [],
  step_work: [],
  no_dxf_inputs: [],
  no_step_output: [],
  archive_unreadable: ['name'],
} as const satisfies Record<string, readonly string[]>;
export type EventCode = keyof typeof EVENT_CODES;

export const PERMISSION_OUTCOMES = ['allow_once', 'allow_always', 'reject_once', 'reject_always', 'cancelled'] as const;

/** A map keyed by language (`zh-CN`, `en`). */
export type LocalizedMap = Partial<Record<string, string | null>>;

export interface JobOptions {
  effort?: string;
  locale?: 'zh-CN' | 'en';
  [key: string]: unknown;
}

export interface Job {
  id: string;
  owner_id: string;
  title: string;
  instructions: string;
  engine: string | null;
  target_worker_id: string | null;
  builtin_agent: string | null;
  options: JobOptions;
  priority: number;
  metadata: Record<string, unknown> | null;
  status: JobStatus;
  worker_id: string | null;
  result_summary: string | null;
  error: string | null;
  created_at: string;
  started_at: string | null;
  finished_at: string | null;
}

export interface JobArtifact {
  id: string | number;
  job_id: string;
  kind: 'input' | 'output';
  name: string;
  storage_path: string;
  mime_type: string | null;
  size_bytes: number | null;
  created_at: string;
}

export interface JobEvent {
  id: number;
  job_id: string;
  kind: string;
  message: string | null;
  payload: Record<string, unknown> | null;
  created_at: string;
}

export interface UsageLimit {
  id: string;
  label: string;
  model?: string;
  used_percent: number;
  resets_at: string | null;
}

export interface EngineStatus {
  subscription?: { kind?: string; label?: string | null } | null;
  limits?: UsageLimit[] | null;
  checked_at?: string | null;
  efforts?: { value: string; name?: string | null }[] | null;
  effort_default?: string | null;
}

export interface WorkerCapabilities {
  os?: string;
  arch?: string;
  builtin_agents?: unknown;
  [key: string]: unknown;
}

export interface Worker {
  id: string;
  name: string;
  status: WorkerStatus;
  last_heartbeat_at: string | null;
  current_job_id: string | null;
  version: string | null;
  engines: string[];
  engine_status: Record<string, EngineStatus | undefined> | null;
  capabilities: WorkerCapabilities | null;
}

export interface WorkerAccount {
  worker_id: string;
  engine: string;
  email: string | null;
  organization: string | null;
}

export interface BuiltinAgent {
  id: string;
  name: LocalizedMap;
  summary: LocalizedMap;
  enabled: boolean;
  sort_order: number;
  input_extensions: string[];
  efforts: string[] | null;
  default_effort: string | null;
}

export interface Profile {
  id: string;
  display_name: string | null;
  locale: 'zh-CN' | 'en' | null;
}

export interface Invitation {
  code: string;
  note: string | null;
  max_uses: number;
  uses: number;
  expires_at: string | null;
  revoked_at: string | null;
  created_at: string;
}

/** A heartbeat older than this counts the worker as offline. */
export const HEARTBEAT_TIMEOUT_MS = 90_000;

/**
 * The status a worker is shown, counted and sorted with: its own report while
 * its last heartbeat is at most 90 s old, otherwise `offline`. A missing or
 * unreadable heartbeat is offline too.
 */
export function effectiveWorkerStatus(
  worker: Pick<Worker, 'status' | 'last_heartbeat_at'>,
  nowMs: number = Date.now(),
): WorkerStatus {
  if (!worker.last_heartbeat_at) return 'offline';
  const at = Date.parse(worker.last_heartbeat_at);
  if (Number.isNaN(at) || nowMs - at > HEARTBEAT_TIMEOUT_MS) return 'offline';
  return worker.status;
}
