// An in-memory job hub with the same conditional-update rules as the real
// one, for tests of the worker's logic without a server.

import { randomUUID } from 'node:crypto';
import { truncate, writeFile } from 'node:fs/promises';
import type { WorkerBackend } from './backend.ts';
import { eligibility, queueOrder } from './eligibility.ts';
import { inputObjectPath } from './files.ts';
import { TooLargeError } from './inputs.ts';
import type { WorkerProfile } from './fleet.ts';
import { ACTIVE_STATUSES, type ArtifactRow, type JobRow, type JobStatus, type NewArtifact, type NewEvent, type WorkerRowPatch } from './types.ts';

export interface StoredEvent extends NewEvent {
  id: number;
}

export class FakeBackend implements WorkerBackend {
  jobs = new Map<string, JobRow>();
  events: StoredEvent[] = [];
  artifacts: ArtifactRow[] = [];
  objects = new Map<string, { bytes: Uint8Array; contentType: string }>();
  zeroObjects = new Map<string, number>();
  workers = new Map<string, WorkerRowPatch & { id: string }>();
  /** Called after each stored event; tests use it to act mid-run (e.g. cancel). */
  onEvent: ((event: StoredEvent) => void) | null = null;
  private clock = Date.parse('2025-03-01T08:00:00Z');

  addJob(fields: Partial<JobRow> & { title: string }): JobRow {
    const job: JobRow = {
      id: randomUUID(),
      owner_id: randomUUID(),
      instructions: '',
      engine: null,
      target_worker_id: null,
      builtin_agent: 'ostrevan',
      options: {},
      priority: 0,
      status: 'queued',
      worker_id: null,
      result_summary: null,
      error: null,
      created_at: new Date(this.clock++).toISOString(),
      started_at: null,
      finished_at: null,
      ...fields,
    };
    this.jobs.set(job.id, job);
    return job;
  }

  addInput(jobId: string, name: string, bytes: Uint8Array, path = inputObjectPath(jobId, name)) {
    this.objects.set(path, { bytes, contentType: 'application/octet-stream' });
    this.recordInput(jobId, name, path, bytes.byteLength);
  }

  private recordInput(jobId: string, name: string, path: string, size: number) {
    this.artifacts.push({
      id: randomUUID(),
      job_id: jobId,
      kind: 'input',
      name,
      storage_path: path,
      mime_type: null,
      size_bytes: size,
      created_at: new Date(this.clock++).toISOString(),
    });
  }

  /**
   * An input of `size` zero bytes whose row gives `declared` as its size; it
   * is downloaded as a sparse file, so that large inputs cost no memory or disk.
   */
  addZeroInput(jobId: string, name: string, size: number, declared = size) {
    const path = inputObjectPath(jobId, name);
    this.zeroObjects.set(path, size);
    this.recordInput(jobId, name, path, declared);
  }

  /** What the owner's cancel does: only an active job changes. */
  cancel(jobId: string) {
    const job = this.jobs.get(jobId);
    if (job && ACTIVE_STATUSES.includes(job.status)) {
      this.jobs.set(jobId, { ...job, status: 'cancelled', finished_at: job.finished_at ?? new Date().toISOString() });
    }
  }

  eventsOf(jobId: string) {
    return this.events.filter((e) => e.job_id === jobId);
  }

  outputsOf(jobId: string) {
    return this.artifacts.filter((a) => a.job_id === jobId && a.kind === 'output');
  }

  async registerWorker(id: string, row: WorkerRowPatch & { name: string }) {
    this.workers.set(id, { ...(this.workers.get(id) ?? {}), ...row, id });
  }

  async updateWorker(id: string, patch: WorkerRowPatch) {
    const row = this.workers.get(id);
    if (row) this.workers.set(id, { ...row, ...patch });
  }

  /** Judges the worker by its row, as the real backend does. */
  async claimJob(workerId: string) {
    const row = this.workers.get(workerId);
    if (!row) throw new Error('worker not found');
    const asProfile = {
      id: workerId,
      engines: row.engines ?? [],
      engineSetup: (row.engine_status ?? {}) as unknown as WorkerProfile['engineSetup'],
      capabilities: row.capabilities ?? { os: '', arch: '', builtin_agents: [] },
    } as WorkerProfile;
    const next = [...this.jobs.values()]
      .filter((j) => j.status === 'queued' && eligibility(j, asProfile).ok)
      .sort(queueOrder)[0];
    if (!next) return null;
    const claimed = { ...next, status: 'claimed' as const, worker_id: workerId };
    this.jobs.set(next.id, claimed);
    return { ...claimed };
  }

  async jobsOfWorker(workerId: string, statuses: readonly JobStatus[]) {
    return [...this.jobs.values()].filter((j) => j.worker_id === workerId && statuses.includes(j.status)).map((j) => ({ ...j }));
  }

  async updateJob(id: string, from: readonly JobStatus[], patch: Partial<JobRow>, workerId: string | null) {
    const job = this.jobs.get(id);
    if (!job || !from.includes(job.status) || (workerId !== null && job.worker_id !== workerId)) return null;
    const next = { ...job, ...patch };
    this.jobs.set(id, next);
    return { ...next };
  }

  async jobStatus(id: string) {
    return this.jobs.get(id)?.status ?? null;
  }

  async addEvent(event: NewEvent) {
    const stored = { ...event, id: this.events.length + 1 };
    this.events.push(stored);
    this.onEvent?.(stored);
  }

  async inputArtifacts(jobId: string) {
    return this.artifacts.filter((a) => a.job_id === jobId && a.kind === 'input');
  }

  async downloadTo(path: string, file: string, maxBytes: number) {
    const zeros = this.zeroObjects.get(path);
    if (zeros !== undefined) {
      if (zeros > maxBytes) throw new TooLargeError(maxBytes);
      await writeFile(file, new Uint8Array(0), { flag: 'wx' });
      await truncate(file, zeros);
      return zeros;
    }
    const object = this.objects.get(path);
    if (!object) throw new Error(`Object not found: ${path}`);
    if (object.bytes.byteLength > maxBytes) throw new TooLargeError(maxBytes);
    await writeFile(file, object.bytes, { flag: 'wx' });
    return object.bytes.byteLength;
  }

  async upload(path: string, bytes: Uint8Array, contentType: string) {
    if (this.objects.has(path)) throw new Error('The resource already exists');
    this.objects.set(path, { bytes, contentType });
  }

  async addArtifact(row: NewArtifact) {
    if (!this.objects.has(row.storage_path)) throw new Error('artifact row names a missing object');
    this.artifacts.push({ ...row, id: randomUUID(), created_at: new Date(this.clock++).toISOString() });
  }
}
