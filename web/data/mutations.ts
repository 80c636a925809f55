// Writes and downloads of jobs and their files.
//
// Writes of several steps (a job with its inputs, a re-run, deleting a draft)
// never undo the steps already done when a later one fails: what was stored
// stays, and the user finds the draft in the job list.
import { atomWithMutation, queryClientAtom } from 'jotai-tanstack-query';
import type { QueryClient } from '@tanstack/react-query';
import type { SupabaseClient } from '@supabase/supabase-js';
import { must } from './answer';
import { readAnsweredRow, readRows } from './rows';
import { artifactBucket, supabaseClient } from './client';
import { removeJobFromCache, upsertJobInCache } from './cache';
import { mutationKeys, queryKeys } from './keys';
import { artifactBytesOptions } from './queries';
import type { Job, JobArtifact, JobOptions } from './types';
import { buildZip, type ZipEntry } from './zip';
import { storageSafeName } from '../i18n/format';
import { saveBlob, type SaveOptions } from '../desktop/save';
import { downloadAskAtom, downloadDirAtom } from '../settings/store';

/** The outputs zip holds at most this many bytes (1 GiB); more is refused before any download. */
export const MAX_BUNDLE_BYTES = 1_073_741_824;

export class BundleTooLargeError extends Error {
  constructor(readonly totalBytes: number) {
    super(`The outputs add up to ${totalBytes} bytes, more than ${MAX_BUNDLE_BYTES}`);
    this.name = 'BundleTooLargeError';
  }
}

/** Raised when deleting a draft removed no row: it was submitted meanwhile or is not the caller's. */
export class DraftNotDeletedError extends Error {
  constructor(readonly jobId: string) {
    super('The draft was not deleted: it is no longer a draft or no longer visible');
    this.name = 'DraftNotDeletedError';
  }
}

export interface DataDeps {
  client: SupabaseClient;
  qc: QueryClient;
}

const inputPath = (jobId: string, name: string) => `${jobId}/input/${crypto.randomUUID()}-${storageSafeName(name)}`;

async function submit(client: SupabaseClient, jobId: string): Promise<Job> {
  return readAnsweredRow('jobs', must<unknown>(await client.rpc('submit_job', { p_job_id: jobId }).single()));
}

export interface CreateJobInput {
  title: string;
  instructions: string;
  engine: string | null;
  targetWorkerId: string | null;
  builtinAgent: string | null;
  options?: JobOptions;
  priority: number;
  files: readonly File[];
  submit: boolean;
  /** Called with each file's name before that file is uploaded. */
  onProgress?: (name: string) => void;
}

export async function createJobWith({ client, qc }: DataDeps, input: CreateJobInput): Promise<Job> {
  const draft = readAnsweredRow('jobs', must<unknown>(
    await client
      .from('jobs')
      .insert({
        title: input.title.trim(),
        instructions: input.builtinAgent ? '' : input.instructions,
        engine: input.engine,
        target_worker_id: input.targetWorkerId,
        builtin_agent: input.builtinAgent ?? null,
        options: input.options ?? {},
        priority: input.priority,
      })
      .select()
      .single(),
  ));
  try {
    for (const file of input.files) {
      input.onProgress?.(file.name);
      const path = inputPath(draft.id, file.name);
      const contentType = file.type || 'application/octet-stream';
      // The upload takes its content type from the blob itself.
      const body = file.type ? file : file.slice(0, file.size, contentType);
      must(await client.storage.from(artifactBucket).upload(path, body, { contentType, upsert: false }));
      must(
        await client.from('job_artifacts').insert({
          job_id: draft.id,
          kind: 'input',
          name: file.name,
          storage_path: path,
          mime_type: file.type || null,
          size_bytes: file.size,
        }),
      );
    }
  } catch (err) {
    // The draft stays with the inputs stored so far; show it in the list now.
    upsertJobInCache(qc, draft);
    throw err;
  }
  const answer = input.submit ? await submit(client, draft.id) : draft;
  upsertJobInCache(qc, answer);
  void qc.invalidateQueries({ queryKey: queryKeys.jobArtifacts(answer.id) });
  return answer;
}

export async function rerunJobWith({ client, qc }: DataDeps, source: Job): Promise<Job> {
  const copy = readAnsweredRow('jobs', must<unknown>(
    await client
      .from('jobs')
      .insert({
        title: source.title,
        instructions: source.instructions,
        engine: source.engine,
        target_worker_id: source.target_worker_id,
        builtin_agent: source.builtin_agent,
        options: source.options,
        priority: source.priority,
        metadata: { rerun_of: source.id },
      })
      .select()
      .single(),
  ));
  const inputs = readRows('job_artifacts', must<unknown>(
    await client.from('job_artifacts').select('*').eq('job_id', source.id).eq('kind', 'input'),
  ));
  for (const input of inputs) {
    const path = inputPath(copy.id, input.name);
    must(await client.storage.from(artifactBucket).copy(input.storage_path, path));
    must(
      await client.from('job_artifacts').insert({
        job_id: copy.id,
        kind: 'input',
        name: input.name,
        storage_path: path,
        mime_type: input.mime_type,
        size_bytes: input.size_bytes,
      }),
    );
  }
  const answer = await submit(client, copy.id);
  upsertJobInCache(qc, answer);
  return answer;
}

export async function submitJobWith({ client, qc }: DataDeps, jobId: string): Promise<Job> {
  const row = await submit(client, jobId);
  upsertJobInCache(qc, row);
  return row;
}

export async function cancelJobWith({ client, qc }: DataDeps, jobId: string): Promise<Job> {
  const row = readAnsweredRow('jobs', must<unknown>(await client.rpc('cancel_job', { p_job_id: jobId }).single()));
  upsertJobInCache(qc, row);
  return row;
}

export async function deleteDraftWith({ client, qc }: DataDeps, job: Job): Promise<Job> {
  // The backend removes stored objects only of the caller's own drafts, so a
  // job submitted in between keeps its inputs.
  const { data: rows, error: readError } = await client.from('job_artifacts').select('storage_path').eq('job_id', job.id);
  const paths = readError || !rows ? [] : (rows as { storage_path: string }[]).map((r) => r.storage_path);
  if (paths.length > 0) {
    await client.storage
      .from(artifactBucket)
      .remove(paths)
      .catch(() => undefined);
  }
  // Ask for the deleted row: a delete that matched nothing is no success.
  const deleted = must<{ id: string }[]>(await client.from('jobs').delete().eq('id', job.id).select('id'));
  if (!deleted || deleted.length === 0) throw new DraftNotDeletedError(job.id);
  removeJobFromCache(qc, job.id, job.owner_id);
  return job;
}

/** Runs `work` over the items with at most `limit` at a time; answers in item order. */
async function mapLimited<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const lanes = Array.from({ length: Math.min(limit, items.length) }, async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]);
    }
  });
  await Promise.all(lanes);
  return out;
}

export interface DownloadOutputsInput {
  fileName: string;
  artifacts: readonly JobArtifact[];
}

export async function downloadOutputsZipWith(
  { qc }: Pick<DataDeps, 'qc'>,
  { fileName, artifacts }: DownloadOutputsInput,
  save: SaveOptions,
): Promise<string | null> {
  const total = artifacts.reduce((sum, a) => sum + (a.size_bytes ?? 0), 0);
  if (total > MAX_BUNDLE_BYTES) throw new BundleTooLargeError(total);
  // Bytes come through the shared cache: a file a viewer already loaded is not downloaded again.
  const entries = await mapLimited(artifacts, 4, async (a): Promise<ZipEntry> => {
    const bytes = await qc.fetchQuery(artifactBytesOptions(a.storage_path));
    return { name: a.name, bytes: new Uint8Array(bytes), mtime: a.created_at };
  });
  const zip = await buildZip(entries);
  return saveBlob(new Blob([zip as Uint8Array<ArrayBuffer>], { type: 'application/zip' }), fileName, save);
}

export async function downloadArtifactWith(
  { client }: Pick<DataDeps, 'client'>,
  artifact: JobArtifact,
  save: SaveOptions,
): Promise<string | null> {
  const blob = must<Blob>(await client.storage.from(artifactBucket).download(artifact.storage_path));
  return saveBlob(blob, artifact.name, save);
}

// Mutation atoms: screens run these and show their pending state and errors.

function dataMutation<I, O>(mutationKey: readonly string[], run: (deps: DataDeps, input: I) => Promise<O>) {
  return atomWithMutation((get) => ({
    mutationKey,
    mutationFn: (input: I) => run({ client: supabaseClient, qc: get(queryClientAtom) }, input),
  }));
}

/** Downloads read both download settings as they are when the download runs. */
function downloadMutation<I>(
  mutationKey: readonly string[],
  run: (deps: DataDeps, input: I, save: SaveOptions) => Promise<string | null>,
) {
  return atomWithMutation((get) => ({
    mutationKey,
    mutationFn: (input: I) =>
      run({ client: supabaseClient, qc: get(queryClientAtom) }, input, { dir: get(downloadDirAtom), ask: get(downloadAskAtom) }),
  }));
}

export const createJob = dataMutation(mutationKeys.jobs.create, createJobWith);
export const rerunJob = dataMutation(mutationKeys.jobs.rerun, rerunJobWith);
export const submitJob = dataMutation(mutationKeys.jobs.submit, submitJobWith);
export const cancelJob = dataMutation(mutationKeys.jobs.cancel, cancelJobWith);
export const deleteDraft = dataMutation(mutationKeys.jobs.deleteDraft, deleteDraftWith);
export const downloadOutputsZip = downloadMutation(mutationKeys.artifacts.downloadBundle, downloadOutputsZipWith);
export const downloadArtifact = downloadMutation(mutationKeys.artifacts.download, downloadArtifactWith);
