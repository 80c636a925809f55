// Live updates: the user's channel (own jobs, all workers) and one channel per
// open job (its new events and artifacts). Changes are merged into the query
// cache by id.
//
// Three rules keep the views from silently going stale:
// - Every time a channel reports SUBSCRIBED (the first join and every rejoin
//   after the connection dropped) the lists it feeds are read again: changes
//   made while nobody was listening are never replayed by the server.
// - A joined user channel also means the backend answers again: every read
//   that failed because it could not be reached is read again then (agents,
//   profile, a job page's record), not only the lists the channel feeds.
// - A channel name is never reused while the previous channel of that name may
//   still be leaving: a client library that keeps a leaving channel in its list
//   hands it back, and it then closes and delivers nothing. Users of one name
//   share one channel (counted), and a new channel is opened only after the old
//   one's removal has finished.
import { useEffect } from 'react';
import { useAtomValue } from 'jotai';
import { queryClientAtom } from 'jotai-tanstack-query';
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import type { RealtimeChannel, RealtimePostgresChangesPayload } from '@supabase/supabase-js';
import { supabaseClient } from './client';
import { appendArtifactInCache, appendEventInCache, removeJobFromCache, upsertJobInCache, upsertWorkerInCache } from './cache';
import { queryKeys } from './keys';
import { backendUnreachable, refusedAsMalformed } from './failures';
import type { Job } from './types';
import { readRow } from './rows';

export type ChangePayload = RealtimePostgresChangesPayload<Record<string, unknown>>;

export interface ChannelBinding {
  event: '*' | 'INSERT' | 'UPDATE' | 'DELETE';
  table: string;
  filter?: string;
}

export interface ChannelListener {
  onChange(table: string, payload: ChangePayload): void;
  /** The channel is (again) receiving changes; anything before may have been missed. */
  onSubscribed(): void;
}

/** The part of the backend client the channel registry uses. */
export interface RealtimeHost {
  channel(name: string): RealtimeChannel;
  removeChannel(channel: RealtimeChannel): Promise<unknown>;
  getChannels(): RealtimeChannel[];
}

interface Entry {
  listeners: Set<ChannelListener>;
  channel: RealtimeChannel | null;
  subscribed: boolean;
}

interface Registry {
  live: Map<string, Entry>;
  leaving: Map<string, Promise<unknown>>;
}

const registries = new WeakMap<RealtimeHost, Registry>();

function registryOf(host: RealtimeHost): Registry {
  let reg = registries.get(host);
  if (!reg) {
    reg = { live: new Map(), leaving: new Map() };
    registries.set(host, reg);
  }
  return reg;
}

const topicOf = (name: string) => `realtime:${name}`;

/**
 * Joins the channel `name` with the given bindings (the same name always comes
 * with the same bindings). Answers the function that leaves it again.
 */
export function joinChannel(
  host: RealtimeHost,
  name: string,
  bindings: readonly ChannelBinding[],
  listener: ChannelListener,
): () => void {
  const reg = registryOf(host);
  let entry = reg.live.get(name);
  if (!entry) {
    const created: Entry = { listeners: new Set(), channel: null, subscribed: false };
    entry = created;
    reg.live.set(name, created);
    const wanted = () => reg.live.get(name) === created;
    const start = async () => {
      // A channel of this name that is still in the library's list (its leave
      // went unanswered) would be handed back to us: remove it once more first.
      const stale = host.getChannels().find((c) => c.topic === topicOf(name));
      if (stale) await host.removeChannel(stale).catch(() => undefined);
      if (!wanted()) return;
      let channel = host.channel(name);
      for (const b of bindings) {
        channel = channel.on(
          'postgres_changes' as never,
          { event: b.event, schema: 'public', table: b.table, ...(b.filter ? { filter: b.filter } : {}) } as never,
          ((payload: ChangePayload) => {
            for (const l of [...created.listeners]) l.onChange(b.table, payload);
          }) as never,
        );
      }
      created.channel = channel;
      channel.subscribe((status) => {
        if (status !== 'SUBSCRIBED' || !wanted()) return;
        created.subscribed = true;
        for (const l of [...created.listeners]) l.onSubscribed();
      });
    };
    const pending = reg.leaving.get(name);
    if (pending) void pending.then(start);
    else void start();
  }
  const joined = entry;
  joined.listeners.add(listener);
  // Joining a channel that is already live: this listener may have missed changes.
  if (joined.subscribed) listener.onSubscribed();

  let left = false;
  return () => {
    if (left) return;
    left = true;
    joined.listeners.delete(listener);
    if (joined.listeners.size > 0) return;
    if (reg.live.get(name) === joined) reg.live.delete(name);
    const channel = joined.channel;
    if (!channel) return; // not opened yet; its start sees that it is no longer wanted
    joined.channel = null;
    const previous = reg.leaving.get(name);
    const removal: Promise<unknown> = (previous ? previous.then(() => host.removeChannel(channel)) : host.removeChannel(channel))
      .catch(() => undefined)
      .finally(() => {
        if (reg.leaving.get(name) === removal) reg.leaving.delete(name);
      });
    reg.leaving.set(name, removal);
  };
}

/**
 * Reads the lists a channel feeds again, now that it listens. A first read
 * that is still on its way may have been answered before the channel listened,
 * so it is followed by one more read.
 */
export function rereadLists(qc: QueryClient, keys: readonly QueryKey[]): void {
  for (const queryKey of keys) {
    const state = qc.getQueryCache().find({ queryKey, exact: true })?.state;
    // Refused as malformed: asking again gets the same refusal.
    if (state?.status === 'error' && state.fetchStatus === 'idle' && refusedAsMalformed(state.error)) continue;
    const firstReadRunning = state?.fetchStatus === 'fetching' && state.data === undefined;
    const reread = qc.invalidateQueries({ queryKey, exact: true });
    if (firstReadRunning) void reread.then(() => qc.invalidateQueries({ queryKey, exact: true }));
  }
}

/**
 * Reads again every read whose last attempt failed because the backend could
 * not be reached (those on screen at once, the others when next shown).
 */
export function rereadUnreachableReads(qc: QueryClient): void {
  void qc.invalidateQueries(
    {
      predicate: (query) =>
        query.state.status === 'error' && query.state.fetchStatus === 'idle' && backendUnreachable(query.state.error),
    },
    { cancelRefetch: false },
  );
}

/** Merges one change of the user's channel into the cache. */
export function applyUserChange(qc: QueryClient, userId: string, table: string, payload: ChangePayload): void {
  if (table === 'jobs') {
    if (payload.eventType === 'DELETE') {
      const id = (payload.old as Partial<Job> | null)?.id;
      if (typeof id === 'string' && id !== '') removeJobFromCache(qc, id, userId);
    } else {
      const row = readRow('jobs', payload.new);
      if (row) upsertJobInCache(qc, row);
    }
  } else if (table === 'workers') {
    // A deleted worker leaves the list at the next read.
    if (payload.eventType === 'DELETE') return;
    const row = readRow('workers', payload.new);
    if (row) upsertWorkerInCache(qc, row);
  }
}

/** Merges one change of a job's channel into the cache. */
export function applyJobChange(qc: QueryClient, table: string, payload: ChangePayload): void {
  if (payload.eventType !== 'INSERT') return;
  if (table === 'job_events') {
    const row = readRow('job_events', payload.new);
    if (row) appendEventInCache(qc, row);
  } else if (table === 'job_artifacts') {
    const row = readRow('job_artifacts', payload.new);
    if (row) appendArtifactInCache(qc, row);
  }
}

export const userChannelName = (userId: string) => `corvane:user:${userId}`;
export const jobChannelName = (jobId: string) => `corvane:job:${jobId}`;

export function userBindings(userId: string): ChannelBinding[] {
  return [
    { event: '*', table: 'jobs', filter: `owner_id=eq.${userId}` },
    { event: '*', table: 'workers' },
  ];
}

export function jobBindings(jobId: string): ChannelBinding[] {
  return [
    { event: 'INSERT', table: 'job_events', filter: `job_id=eq.${jobId}` },
    { event: 'INSERT', table: 'job_artifacts', filter: `job_id=eq.${jobId}` },
  ];
}

const host = supabaseClient as unknown as RealtimeHost;

/** Keeps the signed-in user's jobs and all workers live while mounted. */
export function useUserRealtime(userId: string | null | undefined): void {
  const qc = useAtomValue(queryClientAtom);
  useEffect(() => {
    if (!userId) return undefined;
    return joinChannel(host, userChannelName(userId), userBindings(userId), {
      onChange: (table, payload) => applyUserChange(qc, userId, table, payload),
      onSubscribed: () => {
        rereadLists(qc, [queryKeys.jobs(userId), queryKeys.workers]);
        rereadUnreachableReads(qc);
      },
    });
  }, [qc, userId]);
}

/** Keeps one job's events and artifacts live while mounted. */
export function useJobRealtime(jobId: string | null | undefined): void {
  const qc = useAtomValue(queryClientAtom);
  useEffect(() => {
    if (!jobId) return undefined;
    return joinChannel(host, jobChannelName(jobId), jobBindings(jobId), {
      onChange: (table, payload) => applyJobChange(qc, table, payload),
      onSubscribed: () =>
        rereadLists(qc, [queryKeys.job(jobId), queryKeys.jobEvents(jobId), queryKeys.jobArtifacts(jobId)]),
    });
  }, [qc, jobId]);
}
