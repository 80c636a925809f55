// Everything the worker asks of the job hub, behind one small interface: the
// real one talks to the backend with the service role, tests use a fake.

import { createWriteStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import type { ReadableStream as NodeReadableStream } from 'node:stream/web';
import type { SupabaseClient } from '@supabase/supabase-js';
import { byteLimit } from './inputs.ts';
import { encodeObjectPath } from './files.ts';
import type { ArtifactRow, JobRow, JobStatus, NewArtifact, NewEvent, WorkerRowPatch } from './types.ts';

export const ARTIFACT_BUCKET = 'job-artifacts';

export interface WorkerBackend {
  /** Creates the worker's row or updates the given columns of it. */
  registerWorker(id: string, row: WorkerRowPatch & { name: string }): Promise<void>;
  updateWorker(id: string, patch: WorkerRowPatch): Promise<void>;
  /**
   * Claims the next queued job the worker can run (judged from its row: its
   * engines, logged-out engines and built-in agents), in queue order. Answers
   * the claimed row, or null when there is none.
   */
  claimJob(workerId: string): Promise<JobRow | null>;
  /** Jobs this worker holds in one of the given statuses (left over from an earlier run). */
  jobsOfWorker(workerId: string, statuses: readonly JobStatus[]): Promise<JobRow[]>;
  /**
   * Changes a job only while its status is one of `from` (and, when given,
   * while `worker_id` is `workerId`), in one conditional update. Answers the
   * changed row, or null when the condition no longer held.
   */
  updateJob(id: string, from: readonly JobStatus[], patch: Partial<JobRow>, workerId: string | null): Promise<JobRow | null>;
  /** The job's current status, or null when the job is gone. */
  jobStatus(id: string): Promise<JobStatus | null>;
  addEvent(event: NewEvent): Promise<void>;
  inputArtifacts(jobId: string): Promise<ArtifactRow[]>;
  /**
   * Writes the object into the new file `file`, answering its size; fails
   * with `TooLargeError` (and leaves a partial file) once it is larger than
   * `maxBytes`. The object is never held in memory whole.
   */
  downloadTo(path: string, file: string, maxBytes: number): Promise<number>;
  /** Stores a new object; never overwrites. */
  upload(path: string, bytes: Uint8Array, contentType: string): Promise<void>;
  addArtifact(row: NewArtifact): Promise<void>;
}

/** A backend call failed; the message names the call and carries the backend's text. */
export class BackendError extends Error {}

function fail(what: string, error: { message?: string } | null | undefined): never {
  throw new BackendError(`${what}: ${error?.message ?? 'unknown error'}`);
}

/** The worker's backend over supabase-js with the service role key. */
export class SupabaseWorkerBackend implements WorkerBackend {
  constructor(private readonly db: SupabaseClient) {}

  async registerWorker(id: string, row: WorkerRowPatch & { name: string }): Promise<void> {
    const { data, error } = await this.db.from('workers').update(row).eq('id', id).select('id');
    if (error) fail('update worker', error);
    if (data && data.length > 0) return;
    const inserted = await this.db.from('workers').insert({ id, ...row });
    if (inserted.error) fail('register worker', inserted.error);
  }

  async updateWorker(id: string, patch: WorkerRowPatch): Promise<void> {
    const { error } = await this.db.from('workers').update(patch).eq('id', id);
    if (error) fail('update worker', error);
  }

  async claimJob(workerId: string): Promise<JobRow | null> {
    const { data, error } = await this.db.rpc('claim_job', { p_worker_id: workerId });
    if (error) fail('claim a job', error);
    return ((data ?? []) as JobRow[])[0] ?? null;
  }

  async jobsOfWorker(workerId: string, statuses: readonly JobStatus[]): Promise<JobRow[]> {
    const { data, error } = await this.db.from('jobs').select('*').eq('worker_id', workerId).in('status', [...statuses]);
    if (error) fail('read own jobs', error);
    return (data ?? []) as JobRow[];
  }

  async updateJob(id: string, from: readonly JobStatus[], patch: Partial<JobRow>, workerId: string | null): Promise<JobRow | null> {
    let query = this.db.from('jobs').update(patch).eq('id', id).in('status', [...from]);
    if (workerId !== null) query = query.eq('worker_id', workerId);
    const { data, error } = await query.select('*');
    if (error) fail('update job', error);
    return ((data ?? [])[0] as JobRow | undefined) ?? null;
  }

  async jobStatus(id: string): Promise<JobStatus | null> {
    const { data, error } = await this.db.from('jobs').select('status').eq('id', id);
    if (error) fail('read job status', error);
    return ((data ?? [])[0] as { status: JobStatus } | undefined)?.status ?? null;
  }

  async addEvent(event: NewEvent): Promise<void> {
    const { error } = await this.db.from('job_events').insert(event);
    if (error) fail('write event', error);
  }

  async inputArtifacts(jobId: string): Promise<ArtifactRow[]> {
    const { data, error } = await this.db
      .from('job_artifacts')
      .select('*')
      .eq('job_id', jobId)
      .eq('kind', 'input')
      .order('created_at', { ascending: true });
    if (error) fail('read inputs', error);
    return (data ?? []) as ArtifactRow[];
  }

  async downloadTo(path: string, file: string, maxBytes: number): Promise<number> {
    // The client library puts the path into the URL as it is: each segment is
    // encoded here so that no `?`, `#`, `%` or `\` changes what is fetched.
    const { data, error } = await this.db.storage.from(ARTIFACT_BUCKET).download(encodeObjectPath(path)).asStream();
    if (error || !data) fail(`download ${path}`, error);
    const counted = byteLimit(maxBytes);
    await pipeline(Readable.fromWeb(data as NodeReadableStream<Uint8Array>), counted, createWriteStream(file, { flags: 'wx', mode: 0o600 }));
    return (await stat(file)).size;
  }

  async upload(path: string, bytes: Uint8Array, contentType: string): Promise<void> {
    const { error } = await this.db.storage.from(ARTIFACT_BUCKET).upload(encodeObjectPath(path), bytes, { contentType, upsert: false });
    if (error) fail(`upload ${path}`, error);
  }

  async addArtifact(row: NewArtifact): Promise<void> {
    const { error } = await this.db.from('job_artifacts').insert(row);
    if (error) fail('record output', error);
  }
}
