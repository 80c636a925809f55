// The shape of every row the web client reads, checked once as rows arrive
// (list reads, single reads, realtime changes, the answers of writes), so that
// screens can rely on the types of `types.ts`.
//
// Workers write their rows, events and files with the service key: a faulty or
// hostile one can put any JSON into them. A row without its identity is left
// out; any other field of the wrong type takes its missing value (null, an
// empty text or list). A worker's report on one engine is taken whole or not
// at all: one that does not have the shape of an engine report counts as not
// reported for that engine, and the worker's other engines still show.
import * as v from 'valibot';
import type { BuiltinAgent, EngineStatus, Job, JobArtifact, JobEvent, UsageLimit, Worker, WorkerAccount } from './types';

type Json = Record<string, unknown>;

const isPlainObject = (x: unknown): x is Json => x !== null && typeof x === 'object' && !Array.isArray(x);

/** A JSON object (not a list). */
const plainObject = v.custom<Json>(isPlainObject);

/** A JSON object (not a list) with these fields; other fields are dropped. */
const record = <E extends v.ObjectEntries>(entries: E) => v.pipe(plainObject, v.object(entries));

/** A timestamp text that names a real instant (one every date formatter can show). */
const instantText = v.pipe(
  v.string(),
  v.check((s) => Number.isFinite(Date.parse(s))),
);

/** A field that takes `missing` when it is absent or has the wrong type. */
const orElse = <S extends v.GenericSchema, M extends v.InferOutput<S> | null>(schema: S, missing: M) =>
  v.fallback(v.nullable(schema), missing as v.InferOutput<S> | null);

const textOrNull = orElse(v.string(), null);
const textOrEmpty = v.fallback(v.string(), '');

/** A list of its texts; items that are not texts are left out. */
const texts = v.pipe(
  v.array(v.unknown()),
  v.transform((items) => items.filter((x): x is string => typeof x === 'string')),
);

/** A list of texts, empty when it is no list. */
const textList = v.fallback(texts, [] as string[]);

/** A language map: entries that are not texts are left out. */
const localizedMap = v.fallback(
  v.pipe(
    plainObject,
    v.transform((map) => {
      const out: Record<string, string> = {};
      for (const [key, value] of Object.entries(map)) if (typeof value === 'string') out[key] = value;
      return out;
    }),
  ),
  {} as Record<string, string>,
);

const usageLimitSchema = record({
  id: v.string(),
  label: v.optional(v.string(), ''),
  model: v.optional(v.string()),
  used_percent: v.pipe(v.number(), v.finite()),
  resets_at: v.optional(v.nullable(instantText), null),
});

const engineStatusSchema = record({
  subscription: v.optional(
    v.nullable(
      record({
        kind: v.optional(v.string()),
        label: v.optional(v.nullable(v.string())),
      }),
    ),
  ),
  limits: v.optional(v.nullable(v.array(usageLimitSchema))),
  checked_at: v.optional(v.nullable(instantText)),
  efforts: v.optional(
    v.nullable(
      v.array(
        record({
          value: v.string(),
          name: v.optional(v.nullable(v.string())),
        }),
      ),
    ),
  ),
  effort_default: v.optional(v.nullable(v.string())),
});

// The schemas' results are the rows' own types.
type Checks<S extends v.GenericSchema, T> = v.InferOutput<S> extends T ? true : never;
const _limit: Checks<typeof usageLimitSchema, UsageLimit> = true;
const _status: Checks<typeof engineStatusSchema, EngineStatus> = true;
void _limit;
void _status;

/**
 * The engine reports of a worker: each that has the shape of a report, by
 * engine id. The map has no prototype, so an engine named `constructor` or
 * `__proto__` finds only what the worker reported for it.
 */
function engineReports(raw: unknown): Record<string, EngineStatus> | null {
  if (!isPlainObject(raw)) return null;
  const reports = Object.create(null) as Record<string, EngineStatus>;
  for (const [engine, report] of Object.entries(raw)) {
    const checked = v.safeParse(engineStatusSchema, report);
    if (checked.success) reports[engine] = checked.output;
  }
  return reports;
}

/** What a worker says it runs on and can run: `os` and `arch` when texts, the agent ids that are texts. */
function workerCapabilities(raw: unknown): Worker['capabilities'] {
  if (!isPlainObject(raw)) return null;
  const capabilities: Json = { ...raw };
  for (const field of ['os', 'arch']) if (field in capabilities && typeof capabilities[field] !== 'string') delete capabilities[field];
  const agents = capabilities.builtin_agents;
  if (Array.isArray(agents)) capabilities.builtin_agents = agents.filter((id) => typeof id === 'string');
  else delete capabilities.builtin_agents;
  return capabilities;
}

const workerSchema = record({
  id: v.string(),
  name: textOrEmpty,
  status: v.fallback(v.string(), 'offline'),
  last_heartbeat_at: orElse(instantText, null),
  current_job_id: textOrNull,
  version: textOrNull,
  engines: textList,
  engine_status: v.pipe(v.unknown(), v.transform(engineReports)),
  capabilities: v.pipe(v.unknown(), v.transform(workerCapabilities)),
});

/** Job options: `effort` and `locale` only when they are texts. */
function jobOptions(raw: unknown): Job['options'] {
  if (!isPlainObject(raw)) return {};
  const options: Json = { ...raw };
  if (typeof options.effort !== 'string') delete options.effort;
  if (options.locale !== 'zh-CN' && options.locale !== 'en') delete options.locale;
  return options;
}

const jobSchema = record({
  id: v.string(),
  owner_id: textOrEmpty,
  title: textOrEmpty,
  instructions: textOrEmpty,
  engine: textOrNull,
  target_worker_id: textOrNull,
  builtin_agent: textOrNull,
  options: v.pipe(v.unknown(), v.transform(jobOptions)),
  priority: v.fallback(v.pipe(v.number(), v.finite()), 0),
  metadata: orElse(plainObject, null),
  status: v.fallback(v.string(), 'draft'),
  worker_id: textOrNull,
  result_summary: textOrNull,
  error: textOrNull,
  created_at: textOrEmpty,
  started_at: textOrNull,
  finished_at: textOrNull,
});

// Payload fields the timeline reads as texts; any other value is left out.
const PAYLOAD_TEXT_FIELDS = ['code', 'tool_call_id', 'tool_kind', 'status'] as const;

/** An event's payload: a JSON object, its text fields only when they are texts. */
function eventPayload(raw: unknown): Json | null {
  if (!isPlainObject(raw)) return null;
  const payload: Json = { ...raw };
  for (const field of PAYLOAD_TEXT_FIELDS) {
    if (field in payload && typeof payload[field] !== 'string') delete payload[field];
  }
  return payload;
}

const eventSchema = record({
  id: v.pipe(v.number(), v.finite()),
  job_id: v.string(),
  kind: textOrEmpty,
  message: textOrNull,
  payload: v.pipe(v.unknown(), v.transform(eventPayload)),
  created_at: textOrEmpty,
});

const artifactSchema = record({
  id: v.union([v.string(), v.pipe(v.number(), v.finite())]),
  job_id: v.string(),
  kind: v.fallback(v.picklist(['input', 'output']), 'output'),
  name: v.string(),
  storage_path: v.string(),
  mime_type: textOrNull,
  size_bytes: orElse(v.pipe(v.number(), v.finite(), v.minValue(0)), null),
  created_at: textOrEmpty,
});

const workerAccountSchema = record({
  worker_id: v.string(),
  engine: v.string(),
  email: textOrNull,
  organization: textOrNull,
});

const builtinAgentSchema = record({
  id: v.string(),
  name: localizedMap,
  summary: localizedMap,
  enabled: v.fallback(v.boolean(), false),
  sort_order: v.fallback(v.pipe(v.number(), v.finite()), 0),
  input_extensions: textList,
  efforts: orElse(texts, null),
  default_effort: textOrNull,
});

/** What a table's rows are checked with, and the type they then have. */
export const ROW_SCHEMAS = {
  workers: workerSchema,
  jobs: jobSchema,
  job_events: eventSchema,
  job_artifacts: artifactSchema,
  worker_accounts: workerAccountSchema,
  builtin_agents: builtinAgentSchema,
} as const;

interface RowTypes {
  workers: Worker;
  jobs: Job;
  job_events: JobEvent;
  job_artifacts: JobArtifact;
  worker_accounts: WorkerAccount;
  builtin_agents: BuiltinAgent;
}

export type RowTable = keyof RowTypes;

function describe(raw: unknown): string {
  const id = isPlainObject(raw) ? raw.id : undefined;
  return typeof id === 'string' || typeof id === 'number' ? ` ${id}` : '';
}

/** One row of a table as the screens use it, or null (and a console warning) when it lacks its identity. */
export function readRow<K extends RowTable>(table: K, raw: unknown): RowTypes[K] | null {
  const checked = v.safeParse(ROW_SCHEMAS[table] as v.GenericSchema, raw);
  if (checked.success) return checked.output as RowTypes[K];
  console.warn(`[corvane] left out a row of ${table}${describe(raw)}: ${v.summarize(checked.issues).split('\n')[0]}`);
  return null;
}

/** The rows of a list answer that have their table's shape; an answer that is no list fails. */
export function readRows<K extends RowTable>(table: K, raw: unknown): RowTypes[K][] {
  if (raw === null || raw === undefined) return [];
  if (!Array.isArray(raw)) throw new Error(`The backend answered no list of ${table}`);
  const rows: RowTypes[K][] = [];
  for (const item of raw) {
    const row = readRow(table, item);
    if (row !== null) rows.push(row);
  }
  return rows;
}

/** The one row a write answered; a row without its table's shape fails the write's answer. */
export function readAnsweredRow<K extends RowTable>(table: K, raw: unknown): RowTypes[K] {
  const row = readRow(table, raw);
  if (row === null) throw new Error(`The backend answered no row of ${table}`);
  return row;
}
