// The contract between the worker loop and the agents' playbooks.

import type { JobOptions, ReportLocale } from './eligibility.ts';
import type { InputFile } from './inputs.ts';
import type { WorkerProfile } from './fleet.ts';
import type { OutputFile } from './outputs.ts';
import type { EventKind, JobRow, JobStatus } from './types.ts';

/** The job stopped being ours (cancelled, or taken away): stop at once, write nothing more. */
export class JobStopped extends Error {
  constructor(readonly status: JobStatus | null) {
    super(`job is ${status ?? 'gone'}`);
  }
}

/** The agent failed in a way the client can explain: an error event with a code, then `failed`. */
export class JobFailure extends Error {
  constructor(
    readonly code: string | null,
    readonly fields: Record<string, unknown>,
    /** The job's `error` text, in the report language. */
    readonly errorText: string,
  ) {
    super(errorText);
  }
}

/** What a playbook can do while it plays a job. */
export interface JobContext {
  job: JobRow;
  profile: WorkerProfile;
  engine: string;
  options: JobOptions;
  locale: ReportLocale;
  inputs: InputFile[];
  now: () => Date;
  /** The text in the job's report language. */
  tr(en: string, zh: string): string;
  event(kind: EventKind, message: string | null, payload?: Record<string, unknown> | null): Promise<void>;
  /** A coded event; `message` is what a client without a text for the code shows. */
  coded(kind: EventKind, code: string, fields: Record<string, unknown>, message: string): Promise<void>;
  /** A tool call followed by its result, paired by a fresh `tool_call_id`. */
  tool(call: { title: string; kind: string; input: unknown }, result: { output: unknown; failed?: boolean }): Promise<void>;
  /** Stores the files (object first, then the row); answers how many were published. */
  publish(files: OutputFile[]): Promise<number>;
}

export interface PlaybookResult {
  /** The agent's reply (Markdown), or a failure. */
  summary: string;
}

export type Playbook = (ctx: JobContext) => Promise<PlaybookResult>;

export type Translate = (en: string, zh: string) => string;

export function translator(locale: ReportLocale): Translate {
  return (en, zh) => (locale === 'en' ? en : zh);
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
