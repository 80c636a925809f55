// Rows of the job hub as the worker side reads and writes them.

export type JobStatus = 'draft' | 'queued' | 'claimed' | 'running' | 'succeeded' | 'failed' | 'cancelled';
export type WorkerStatus = 'idle' | 'busy' | 'draining' | 'offline';

export interface JobRow {
  id: string;
  owner_id: string;
  title: string;
  instructions: string;
  engine: string | null;
  target_worker_id: string | null;
  builtin_agent: string | null;
  /** Written by the job's owner: never trusted. */
  options: unknown;
  priority: number;
  status: JobStatus;
  worker_id: string | null;
  result_summary: string | null;
  error: string | null;
  created_at: string;
  started_at: string | null;
  finished_at: string | null;
}

export interface ArtifactRow {
  id: string;
  job_id: string;
  kind: 'input' | 'output';
  name: string;
  storage_path: string;
  mime_type: string | null;
  size_bytes: number | null;
  created_at: string;
}

export interface NewArtifact {
  job_id: string;
  kind: 'output';
  name: string;
  storage_path: string;
  mime_type: string | null;
  size_bytes: number;
}

export type EventKind =
  | 'status'
  | 'progress'
  | 'agent_message'
  | 'agent_thought'
  | 'plan'
  | 'error'
  | 'tool_call'
  | 'tool_result'
  | 'log';

export interface NewEvent {
  job_id: string;
  kind: EventKind;
  message: string | null;
  payload: Record<string, unknown> | null;
}

export interface UsageLimit {
  id: string;
  label: string;
  model?: string;
  used_percent: number;
  resets_at: string | null;
}

export interface EngineStatus {
  subscription: { kind: string; label: string };
  limits: UsageLimit[];
  checked_at: string;
  efforts: Array<{ value: string; name: string }>;
  effort_default: string | null;
}

export interface Capabilities {
  os: string;
  arch: string;
  builtin_agents: string[];
}

/** The worker-written columns of a `workers` row. */
export interface WorkerRowPatch {
  name?: string;
  status?: WorkerStatus;
  last_heartbeat_at?: string | null;
  current_job_id?: string | null;
  version?: string;
  engines?: string[];
  engine_status?: Record<string, EngineStatus> | null;
  capabilities?: Capabilities | null;
}

export const ACTIVE_STATUSES: readonly JobStatus[] = ['queued', 'claimed', 'running'];
