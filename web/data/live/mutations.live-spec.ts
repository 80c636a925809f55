// @vitest-environment node
// The writes and downloads of jobs, against the live backend and demo worker.
// (Node's own File, Blob and fetch: the upload bodies go over the real network.)
import { unzipSync, strFromU8 } from 'fflate';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { QueryClient } from '@tanstack/react-query';
import { supabaseClient } from '../client';
import { queryKeys } from '../keys';
import type { Job, JobArtifact } from '../types';
import { zipEntryNames } from '../zip';
import {
  BundleTooLargeError,
  DraftNotDeletedError,
  cancelJobWith,
  createJobWith,
  deleteDraftWith,
  downloadArtifactWith,
  downloadOutputsZipWith,
  rerunJobWith,
  submitJobWith,
  type CreateJobInput,
} from '../mutations';
import {
  artifactsOf,
  clientFor,
  createUser,
  failingFetch,
  isStorageUpload,
  jobById,
  newCache,
  service,
  storedBytes,
  text,
  waitUntil,
  type LiveUser,
} from './helpers';

vi.mock('@siemens/ix-react', () => ({ showToast: vi.fn() }));

const SAVE = { dir: null, ask: false };

function input(over: Partial<CreateJobInput> = {}): CreateJobInput {
  return {
    title: '  Flange review  ',
    instructions: 'typed before the agent was chosen',
    engine: null,
    targetWorkerId: null,
    builtinAgent: 'quillon',
    priority: 0,
    files: [],
    submit: false,
    ...over,
  };
}

/** Keeps the downloads of the page: what `saveBlob` handed to the browser's download link. */
function captureDownloads() {
  const blobs = new Map<string, Blob>();
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:live-${(n += 1)}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  const saved: { name: string; blob: Blob }[] = [];
  const link = { href: '', download: '', rel: '', click: () => saved.push({ name: link.download, blob: blobs.get(link.href)! }) };
  vi.stubGlobal('document', { createElement: () => link });
  return saved;
}

/** Stores bytes as an output of the job, as the worker side does. */
async function storeOutput(jobId: string, name: string, bytes: Uint8Array): Promise<JobArtifact> {
  const path = `${jobId}/output/${crypto.randomUUID()}-extra`;
  await service(`/storage/v1/object/job-artifacts/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: bytes as unknown as BodyInit,
  });
  const [row] = await service<JobArtifact[]>('/rest/v1/job_artifacts', {
    method: 'POST',
    headers: { Prefer: 'return=representation' },
    body: JSON.stringify({ job_id: jobId, kind: 'output', name, storage_path: path, size_bytes: bytes.length }),
  });
  return row;
}

let user: LiveUser;
let client: SupabaseClient;

beforeAll(async () => {
  user = await createUser();
  client = await clientFor(user);
  // The shared byte cache downloads through the page's own client.
  const { error } = await supabaseClient.auth.signInWithPassword({ email: user.email, password: user.password });
  if (error) throw error;
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function loadedList(qc: QueryClient, jobs: Job[] = []) {
  qc.setQueryData(queryKeys.jobs(user.id), jobs);
}

describe('createJob', () => {
  it('stores the job and its inputs, in order, and puts the job first in the loaded list', async () => {
    const qc = newCache();
    const older = { id: 'older', owner_id: user.id } as Job;
    loadedList(qc, [older]);
    const progress: string[] = [];
    const files = [
      new File([text('0\nSECTION\n')], '图纸 A.dxf', { type: 'image/vnd.dxf' }),
      new File([text('no type')], 'notes', { type: '' }),
    ];
    const job = await createJobWith({ client, qc }, input({ files, onProgress: (n) => progress.push(n) }));

    expect(job.status).toBe('draft');
    expect(job.title).toBe('Flange review');
    expect(job.instructions).toBe('');
    expect(job.options).toEqual({});
    expect(progress).toEqual(['图纸 A.dxf', 'notes']);
    const stored = await artifactsOf(job.id);
    expect(stored.map((a) => [a.kind, a.name, a.mime_type, a.size_bytes])).toEqual([
      ['input', '图纸 A.dxf', 'image/vnd.dxf', 10],
      ['input', 'notes', null, 7],
    ]);
    for (const a of stored) {
      expect(a.storage_path).toMatch(new RegExp(`^${job.id}/input/[0-9a-f-]{36}-`));
      expect(await storedBytes(a.storage_path)).not.toBeNull();
    }
    expect(stored[0].storage_path.endsWith('-A.dxf')).toBe(true);
    expect(qc.getQueryData<Job[]>(queryKeys.jobs(user.id))?.map((j) => j.id)).toEqual([job.id, 'older']);
    expect(qc.getQueryData(queryKeys.job(job.id))).toEqual(job);
  });

  it('submits when asked: the answer is the queued row', async () => {
    const qc = newCache();
    qc.setQueryData(queryKeys.jobArtifacts('x'), []);
    const job = await createJobWith({ client, qc }, input({ submit: true, title: 'Submitted [fail]' }));
    expect(job.status).toBe('queued');
    expect(qc.getQueryData<Job>(queryKeys.job(job.id))?.status).toBe('queued');
  });

  it('a failed second upload leaves a draft with the first input, shown in the list at once', async () => {
    const qc = newCache();
    loadedList(qc);
    const flaky = await clientFor(user, failingFetch(isStorageUpload, 2));
    const files = [new File([text('one')], 'one.txt'), new File([text('two')], 'two.txt'), new File([text('3')], 'three.txt')];
    await expect(createJobWith({ client: flaky, qc }, input({ files, submit: true }))).rejects.toBeTruthy();
    const [draft] = qc.getQueryData<Job[]>(queryKeys.jobs(user.id)) ?? [];
    expect(draft.status).toBe('draft');
    expect((await jobById(draft.id))?.status).toBe('draft');
    expect((await artifactsOf(draft.id)).map((a) => a.name)).toEqual(['one.txt']);
  });
});

describe('submitJob, cancelJob', () => {
  it('answer the updated row and put it into the cache', async () => {
    const qc = newCache();
    const draft = await createJobWith({ client, qc }, input({ title: 'To cancel [fail]', targetWorkerId: null }));
    loadedList(qc, [draft]);
    const queued = await submitJobWith({ client, qc }, draft.id);
    expect(queued.status).toBe('queued');
    const cancelled = await cancelJobWith({ client, qc }, draft.id);
    expect(cancelled.status).toBe('cancelled');
    expect(qc.getQueryData<Job[]>(queryKeys.jobs(user.id))?.[0].status).toBe('cancelled');
    // The backend refuses a second submit of a job that is no draft.
    await expect(submitJobWith({ client, qc }, draft.id)).rejects.toBeTruthy();
  });
});

describe('rerunJob', () => {
  async function finishedWithInputs(names: string[]): Promise<Job> {
    const qc = newCache();
    const files = names.map((n) => new File([text(`content of ${n}`)], n, { type: 'text/plain' }));
    const job = await createJobWith({ client, qc }, input({ title: 'Source', files, options: { locale: 'en' }, priority: 1 }));
    await service(`/rest/v1/jobs?id=eq.${job.id}`, {
      method: 'PATCH',
      body: JSON.stringify({ status: 'succeeded', result_summary: 'done' }),
    });
    return { ...job, status: 'succeeded' };
  }

  it('copies the job and its inputs (not its results) and submits the copy', async () => {
    const source = await finishedWithInputs(['a.txt', 'b.txt']);
    const qc = newCache();
    loadedList(qc);
    const copy = await rerunJobWith({ client, qc }, source);
    expect(copy.id).not.toBe(source.id);
    expect(copy.status).toBe('queued');
    expect([copy.title, copy.builtin_agent, copy.priority, copy.options, copy.result_summary]).toEqual([
      'Source',
      'quillon',
      1,
      { locale: 'en' },
      null,
    ]);
    expect(copy.metadata).toMatchObject({ rerun_of: source.id });
    const inputs = await artifactsOf(copy.id);
    expect(inputs.map((a) => a.name).sort()).toEqual(['a.txt', 'b.txt']);
    for (const a of inputs) {
      expect(a.storage_path.startsWith(`${copy.id}/input/`)).toBe(true);
      expect(strFromU8((await storedBytes(a.storage_path))!)).toBe(`content of ${a.name}`);
    }
    expect(qc.getQueryData<Job[]>(queryKeys.jobs(user.id))?.[0].id).toBe(copy.id);
  });

  it('a failed second copy leaves a never-submitted draft with one input; the cache is untouched', async () => {
    const source = await finishedWithInputs(['a.txt', 'b.txt']);
    const qc = newCache();
    loadedList(qc);
    const flaky = await clientFor(user, failingFetch((url) => url.endsWith('/storage/v1/object/copy'), 2));
    await expect(rerunJobWith({ client: flaky, qc }, source)).rejects.toBeTruthy();
    expect(qc.getQueryData<Job[]>(queryKeys.jobs(user.id))).toEqual([]);
    const copies = (await service<Job[]>(`/rest/v1/jobs?owner_id=eq.${user.id}&select=*`)).filter(
      (j) => (j.metadata as { rerun_of?: string } | null)?.rerun_of === source.id,
    );
    expect(copies.map((j) => j.status)).toEqual(['draft']);
    expect(await artifactsOf(copies[0].id)).toHaveLength(1);
  });

  it('a job without inputs is re-run and submitted at once', async () => {
    const source = await finishedWithInputs([]);
    const copy = await rerunJobWith({ client, qc: newCache() }, source);
    expect(copy.status).toBe('queued');
    expect(await artifactsOf(copy.id)).toEqual([]);
  });
});

describe('deleteDraft', () => {
  it('removes the row, its stored inputs and its cache entries', async () => {
    const qc = newCache();
    const draft = await createJobWith({ client, qc }, input({ files: [new File([text('x')], 'x.txt')] }));
    loadedList(qc, [draft]);
    const [stored] = await artifactsOf(draft.id);
    expect(await deleteDraftWith({ client, qc }, draft)).toEqual(draft);
    expect(await jobById(draft.id)).toBeUndefined();
    expect(await storedBytes(stored.storage_path)).toBeNull();
    expect(qc.getQueryData(queryKeys.jobs(user.id))).toEqual([]);
    expect(qc.getQueryCache().find({ queryKey: queryKeys.job(draft.id) })).toBeUndefined();
  });

  it('a draft submitted meanwhile is not reported as deleted and keeps its inputs', async () => {
    const qc = newCache();
    const draft = await createJobWith({ client, qc }, input({ title: 'Raced [fail]', files: [new File([text('keep')], 'keep.txt')] }));
    loadedList(qc, [draft]);
    await client.rpc('submit_job', { p_job_id: draft.id }); // another tab submits it
    await expect(deleteDraftWith({ client, qc }, draft)).rejects.toBeInstanceOf(DraftNotDeletedError);
    expect((await jobById(draft.id))?.status).not.toBe('draft');
    const [stored] = await artifactsOf(draft.id);
    expect(strFromU8((await storedBytes(stored.storage_path))!)).toBe('keep');
    expect(qc.getQueryData<Job[]>(queryKeys.jobs(user.id))?.map((j) => j.id)).toEqual([draft.id]);
  });

  it('still deletes the row when the stored objects cannot be removed', async () => {
    const qc = newCache();
    const draft = await createJobWith({ client, qc }, input({ files: [new File([text('x')], 'x.txt')] }));
    const flaky = await clientFor(user, failingFetch((url, init) => init?.method === 'DELETE' && url.includes('/storage/v1/')));
    await deleteDraftWith({ client: flaky, qc }, draft);
    expect(await jobById(draft.id)).toBeUndefined();
  });
});

describe('downloads', () => {
  it('refuses outputs above 1 GiB before downloading anything; exactly 1 GiB passes the check', async () => {
    const qc = newCache();
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const big = (size: number | null, id: string): JobArtifact =>
      ({ id, job_id: 'j', kind: 'output', name: `${id}.bin`, storage_path: `j/output/${id}`, mime_type: null, size_bytes: size, created_at: '' }) as JobArtifact;
    await expect(
      downloadOutputsZipWith({ qc }, { fileName: 'x.zip', artifacts: [big(1_073_741_824, 'a'), big(1, 'b')] }, SAVE),
    ).rejects.toBeInstanceOf(BundleTooLargeError);
    expect(fetchSpy).not.toHaveBeenCalled();
    // Exactly 1 GiB (null counting 0) is allowed: the download starts (and fails here, the objects do not exist).
    await expect(
      downloadOutputsZipWith({ qc }, { fileName: 'x.zip', artifacts: [big(1_073_741_824, 'a'), big(null, 'b')] }, SAVE),
    ).rejects.not.toBeInstanceOf(BundleTooLargeError);
  });

  it('zips the outputs of a job the worker ran, with unique entry names, through the shared byte cache', async () => {
    const qc = newCache();
    const job = await createJobWith({ client, qc }, input({ title: 'Zip me', submit: true }));
    const done = await waitUntil(() => jobById(job.id), (j) => j?.status === 'succeeded' || j?.status === 'failed', 90_000);
    expect(done?.status).toBe('succeeded');
    const outputs = (await artifactsOf(job.id)).filter((a) => a.kind === 'output');
    expect(outputs.length).toBeGreaterThan(0);
    // Three more outputs whose names collide or carry folders.
    const first = outputs[0];
    const extra = [
      await storeOutput(job.id, 'report.md', text('# first report\n')),
      await storeOutput(job.id, 'out/../report.md', text('# second report\n')),
      await storeOutput(job.id, 'a\\b.txt', text('b')),
    ];
    const artifacts = [...outputs, ...extra];

    const saved = captureDownloads();
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const answer = await downloadOutputsZipWith({ qc }, { fileName: 'Zip/Zip me outputs.zip', artifacts }, SAVE);
    // One download per stored object.
    const downloads = fetchSpy.mock.calls.filter(([u]) => String(u).includes('/storage/v1/object/job-artifacts/'));
    expect(downloads.length).toBe(artifacts.length);
    expect(answer).toBe('Zip me outputs.zip');
    expect(saved.map((s) => s.name)).toEqual(['Zip me outputs.zip']);
    expect(saved[0].blob.type).toBe('application/zip');
    const entries = unzipSync(new Uint8Array(await saved[0].blob.arrayBuffer()));
    const names = zipEntryNames(artifacts.map((a) => a.name));
    expect(Object.keys(entries).sort()).toEqual([...names].sort());
    const [, second, folder] = names.slice(-3);
    expect(second).toMatch(/^report \(\d+\)\.md$/);
    expect(folder).toBe('a/b.txt');
    expect(strFromU8(entries[second])).toBe('# second report\n');
    for (const [i, a] of artifacts.entries()) expect(entries[names[i]]).toEqual(await storedBytes(a.storage_path));

    // A second zip comes from the cache; a single download always fetches afresh.
    fetchSpy.mockClear();
    await downloadOutputsZipWith({ qc }, { fileName: 'again.zip', artifacts }, SAVE);
    expect(fetchSpy.mock.calls.filter(([u]) => String(u).includes('/storage/v1/'))).toHaveLength(0);
    expect(await downloadArtifactWith({ client: supabaseClient }, first, SAVE)).toBe(first.name.split(/[/\\]/).pop());
    expect(fetchSpy.mock.calls.filter(([u]) => String(u).includes('/storage/v1/'))).toHaveLength(1);
    expect(await saved.at(-1)!.blob.arrayBuffer()).toEqual((await storedBytes(first.storage_path))!.buffer);
  });
});
