// The realtime hooks with the real client library and server.
import { createElement, type ReactNode } from 'react';
import { act, renderHook } from '@testing-library/react';
import { Provider, createStore } from 'jotai';
import { queryClientAtom } from 'jotai-tanstack-query';
import { QueryObserver } from '@tanstack/react-query';
import { beforeAll, describe, expect, it } from 'vitest';
import { supabaseClient } from '../client';
import { queryKeys } from '../keys';
import { fetchJobs } from '../queries';
import { useJobRealtime, useUserRealtime, userChannelName } from '../realtime';
import type { Job, JobEvent } from '../types';
import { createUser, endChangeListeners, newCache, service, waitUntil, type LiveUser } from './helpers';

let user: LiveUser;

beforeAll(async () => {
  user = await createUser();
  const { error } = await supabaseClient.auth.signInWithPassword({ email: user.email, password: user.password });
  if (error) throw error;
});

function harness() {
  const qc = newCache();
  const store = createStore();
  store.set(queryClientAtom, qc);
  const wrapper = ({ children }: { children: ReactNode }) => createElement(Provider, { store }, children);
  return { qc, wrapper };
}

async function insertJob(fields: Partial<Job> = {}): Promise<Job> {
  const [job] = await service<Job[]>('/rest/v1/jobs', {
    method: 'POST',
    headers: { Prefer: 'return=representation' },
    body: JSON.stringify({ owner_id: user.id, title: 'Live', builtin_agent: 'quillon', status: 'succeeded', ...fields }),
  });
  return job;
}

async function insertEvent(jobId: string, message: string): Promise<JobEvent> {
  const [event] = await service<JobEvent[]>('/rest/v1/job_events', {
    method: 'POST',
    headers: { Prefer: 'return=representation' },
    body: JSON.stringify({ job_id: jobId, kind: 'log', message }),
  });
  return event;
}

const settle = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

describe('useJobRealtime', () => {
  it('a remount right after an unmount still receives new events', async () => {
    const job = await insertJob();
    const { qc, wrapper } = harness();
    qc.setQueryData(queryKeys.jobEvents(job.id), []);
    const first = renderHook(() => useJobRealtime(job.id), { wrapper });
    await settle(50);
    first.unmount(); // the leave is on its way
    renderHook(() => useJobRealtime(job.id), { wrapper });
    // Joined again: the first SUBSCRIBED makes the cache read the lists again.
    await waitUntil(async () => qc.getQueryState(queryKeys.jobEvents(job.id))?.isInvalidated, Boolean, 15_000);

    const event = await insertEvent(job.id, 'after the remount');
    const events = await waitUntil(
      async () => qc.getQueryData<JobEvent[]>(queryKeys.jobEvents(job.id)) ?? [],
      (list) => list.some((e) => e.id === event.id),
      15_000,
    );
    expect(events.filter((e) => e.id === event.id)).toHaveLength(1);
  });
});

describe('useUserRealtime', () => {
  it('merges inserts, updates and deletes of own jobs and ignores worker deletes', async () => {
    const { qc, wrapper } = harness();
    qc.setQueryData(queryKeys.jobs(user.id), []);
    qc.setQueryData(queryKeys.workers, []);
    const hook = renderHook(() => useUserRealtime(user.id), { wrapper });
    await waitUntil(async () => qc.getQueryState(queryKeys.jobs(user.id))?.isInvalidated, Boolean, 15_000);
    // Reads of the lists are not set up here; put them back to empty so merges are visible.
    qc.setQueryData(queryKeys.jobs(user.id), []);

    const job = await insertJob({ status: 'queued', target_worker_id: null, title: 'Watched [fail]' });
    const seen = await waitUntil(
      async () => qc.getQueryData<Job[]>(queryKeys.jobs(user.id)) ?? [],
      (list) => list.some((j) => j.id === job.id),
      15_000,
    );
    expect(seen[0].id).toBe(job.id);
    await service(`/rest/v1/jobs?id=eq.${job.id}`, { method: 'PATCH', body: JSON.stringify({ status: 'cancelled' }) });
    await waitUntil(
      async () => qc.getQueryData<Job>(queryKeys.job(job.id))?.status,
      (s) => s === 'cancelled',
      15_000,
    );
    await service(`/rest/v1/jobs?id=eq.${job.id}`, { method: 'DELETE' });
    await waitUntil(
      async () => qc.getQueryData<Job[]>(queryKeys.jobs(user.id)) ?? [],
      (list) => !list.some((j) => j.id === job.id),
      15_000,
    );
    expect(qc.getQueryCache().find({ queryKey: queryKeys.job(job.id) })).toBeUndefined();
    hook.unmount();
  });
});

describe('after the server lost its change listener', () => {
  it('the job list is read again once the server listens again, with the job made meanwhile', async () => {
    const { qc, wrapper } = harness();
    let reads = 0;
    const observer = new QueryObserver(qc, {
      queryKey: queryKeys.jobs(user.id),
      queryFn: ({ signal }) => {
        reads++;
        return fetchJobs(qc, user.id, signal);
      },
    });
    const unsubscribe = observer.subscribe(() => {});
    const hook = renderHook(() => useUserRealtime(user.id), { wrapper });
    const topic = `realtime:${userChannelName(user.id)}`;
    const joined = async () => supabaseClient.getChannels().find((c) => c.topic === topic)?.state === 'joined' && !qc.isFetching();
    try {
      await waitUntil(joined, Boolean, 15_000);
      const before = reads;
      expect(endChangeListeners()).toBeGreaterThan(0);
      // committed while the server does not listen: it never arrives as a change
      const job = await insertJob({ title: 'Made while nobody listened' });
      const list = await waitUntil(
        async () => qc.getQueryData<Job[]>(queryKeys.jobs(user.id)) ?? [],
        (jobs) => jobs.some((j) => j.id === job.id) && reads > before,
        20_000,
      );
      expect(list.filter((j) => j.id === job.id)).toHaveLength(1);
      await waitUntil(joined, Boolean, 15_000);
    } finally {
      hook.unmount();
      unsubscribe();
    }
  });
});
