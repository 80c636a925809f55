import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import {
  appendArtifactInCache,
  appendEventInCache,
  readWithLiveMerges,
  removeJobFromCache,
  upsertJobInCache,
  upsertWorkerInCache,
} from './cache';
import { queryKeys } from './keys';
import type { Job, JobArtifact, JobEvent, Worker } from './types';

const job = (id: string, status: Job['status'] = 'queued', owner = 'u1'): Job => ({
  id,
  owner_id: owner,
  title: `Job ${id}`,
  instructions: '',
  engine: null,
  target_worker_id: null,
  builtin_agent: 'ostrevan',
  options: {},
  priority: 0,
  metadata: null,
  status,
  worker_id: null,
  result_summary: null,
  error: null,
  created_at: '2025-03-01T12:00:00.000Z',
  started_at: null,
  finished_at: null,
});
const event = (id: number, jobId = 'j1'): JobEvent => ({
  id,
  job_id: jobId,
  kind: 'log',
  message: `e${id}`,
  payload: null,
  created_at: '2025-03-01T12:00:00.000Z',
});
const artifact = (id: string, jobId = 'j1'): JobArtifact => ({
  id,
  job_id: jobId,
  kind: 'output',
  name: `${id}.md`,
  storage_path: `${jobId}/output/${id}.md`,
  mime_type: null,
  size_bytes: 1,
  created_at: '2025-03-01T12:00:00.000Z',
});
const worker = (id: string, name: string, status: Worker['status'] = 'idle'): Worker => ({
  id,
  name,
  status,
  last_heartbeat_at: null,
  current_job_id: null,
  version: '',
  engines: [],
  engine_status: null,
  capabilities: null,
});

const ids = (rows: { id: unknown }[] | undefined) => rows?.map((r) => r.id);

describe('upsertJobInCache', () => {
  it.each([
    ['unknown job goes first (no re-sort)', ['a', 'b'], job('c'), ['c', 'a', 'b']],
    ['known job is replaced in place', ['a', 'b', 'c'], job('b', 'running'), ['a', 'b', 'c']],
  ])('%s', (_label, before, row, after) => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.jobs('u1'), before.map((id) => job(id)));
    upsertJobInCache(qc, row);
    upsertJobInCache(qc, row); // a second delivery changes nothing
    const list = qc.getQueryData<Job[]>(queryKeys.jobs('u1'));
    expect(ids(list)).toEqual(after);
    expect(list?.find((j) => j.id === row.id)).toEqual(row);
    expect(qc.getQueryData(queryKeys.job(row.id))).toEqual(row);
  });

  it('sets the record even when the list is not loaded, and creates no list', () => {
    const qc = new QueryClient();
    upsertJobInCache(qc, job('a'));
    expect(qc.getQueryData(queryKeys.job('a'))).toEqual(job('a'));
    expect(qc.getQueryData(queryKeys.jobs('u1'))).toBeUndefined();
  });

  it("touches only the owner's list", () => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.jobs('u1'), [job('a')]);
    qc.setQueryData(queryKeys.jobs('u2'), [job('x', 'queued', 'u2')]);
    upsertJobInCache(qc, job('b', 'queued', 'u2'));
    expect(ids(qc.getQueryData(queryKeys.jobs('u1')))).toEqual(['a']);
    expect(ids(qc.getQueryData(queryKeys.jobs('u2')))).toEqual(['b', 'x']);
  });
});

describe('removeJobFromCache', () => {
  it('drops the record entirely and filters the list; twice is the same as once', () => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.jobs('u1'), [job('a'), job('b')]);
    qc.setQueryData(queryKeys.job('a'), job('a'));
    removeJobFromCache(qc, 'a', 'u1');
    removeJobFromCache(qc, 'a', 'u1');
    expect(qc.getQueryCache().find({ queryKey: queryKeys.job('a'), exact: true })).toBeUndefined();
    expect(ids(qc.getQueryData(queryKeys.jobs('u1')))).toEqual(['b']);
  });
});

describe('appendEventInCache / appendArtifactInCache', () => {
  it('append at the end once; nothing while the list is not loaded', () => {
    const qc = new QueryClient();
    appendEventInCache(qc, event(1));
    expect(qc.getQueryData(queryKeys.jobEvents('j1'))).toBeUndefined();

    qc.setQueryData(queryKeys.jobEvents('j1'), [event(1), event(2)]);
    appendEventInCache(qc, event(3));
    appendEventInCache(qc, event(2));
    appendEventInCache(qc, event(3));
    expect(ids(qc.getQueryData(queryKeys.jobEvents('j1')))).toEqual([1, 2, 3]);

    qc.setQueryData(queryKeys.jobArtifacts('j1'), [artifact('x')]);
    appendArtifactInCache(qc, artifact('y'));
    appendArtifactInCache(qc, artifact('x'));
    appendArtifactInCache(qc, artifact('z', 'other-job'));
    expect(ids(qc.getQueryData(queryKeys.jobArtifacts('j1')))).toEqual(['x', 'y']);
  });
});

describe('upsertWorkerInCache', () => {
  it.each([
    ['replaced in place (no re-sort)', worker('2', 'zeta', 'busy'), ['1', '2', '3']],
    ['new worker appended and sorted by name', worker('9', 'Beta'), ['1', '9', '2', '3']],
  ])('%s', (_label, row, order) => {
    const qc = new QueryClient();
    qc.setQueryData(queryKeys.workers, [worker('1', 'alpha'), worker('2', 'gamma'), worker('3', 'omega')]);
    upsertWorkerInCache(qc, row);
    upsertWorkerInCache(qc, row);
    const list = qc.getQueryData<Worker[]>(queryKeys.workers);
    expect(ids(list)).toEqual(order);
    expect(list?.find((w) => w.id === row.id)).toEqual(row);
  });
});

describe('merges during a read in flight', () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }

  it('rows merged while the first read runs survive its older answer', async () => {
    const qc = new QueryClient();
    const key = queryKeys.jobs('u1');
    const answer = deferred<Job[]>();
    const read = qc.fetchQuery({ queryKey: key, queryFn: () => readWithLiveMerges(qc, key, () => answer.promise) });
    upsertJobInCache(qc, job('new'));
    upsertJobInCache(qc, job('a', 'succeeded'));
    answer.resolve([job('a', 'running'), job('b')]);
    await read;
    const list = qc.getQueryData<Job[]>(key);
    expect(ids(list)).toEqual(['new', 'a', 'b']);
    expect(list?.[1].status).toBe('succeeded');
  });

  it('a delete while a refetch runs stays deleted; events appended once', async () => {
    const qc = new QueryClient();
    const key = queryKeys.jobs('u1');
    qc.setQueryData(key, [job('a'), job('b')]);
    const answer = deferred<Job[]>();
    const read = qc.fetchQuery({ queryKey: key, queryFn: () => readWithLiveMerges(qc, key, () => answer.promise) });
    removeJobFromCache(qc, 'a', 'u1');
    expect(ids(qc.getQueryData(key))).toEqual(['b']);
    answer.resolve([job('a'), job('b')]);
    await read;
    expect(ids(qc.getQueryData(key))).toEqual(['b']);

    const ek = queryKeys.jobEvents('j1');
    const events = deferred<JobEvent[]>();
    const eread = qc.fetchQuery({ queryKey: ek, queryFn: () => readWithLiveMerges(qc, ek, () => events.promise) });
    appendEventInCache(qc, event(3));
    events.resolve([event(1), event(2), event(3)]);
    await eread;
    expect(ids(qc.getQueryData(ek))).toEqual([1, 2, 3]);
  });

  it('a read that ended keeps no journal: later merges follow the normal rules', async () => {
    const qc = new QueryClient();
    const key = queryKeys.jobEvents('j1');
    await qc.fetchQuery({ queryKey: key, queryFn: () => readWithLiveMerges(qc, key, async () => [event(1)]) });
    qc.removeQueries({ queryKey: key });
    appendEventInCache(qc, event(2));
    expect(qc.getQueryData(key)).toBeUndefined();
  });
});
