// One process of the realtime benchmark's subscribers: signed-in clients of
// their own, each subscribed like the app frame (its jobs and all workers) and
// like an open job page (its job's new events). Every delivery is reported to
// the benchmark with the time it arrived, in batches so that reporting costs
// little next to the clients themselves. Started by bench.ts over IPC.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

export interface Subscriber {
  id: string;
  jobId: string;
  token: string;
}

export type ToSubscribers =
  | { type: 'start'; url: string; key: string; users: Subscriber[]; concurrency: number }
  | { type: 'stop' };

export type FromSubscribers =
  | { type: 'ready' }
  | { type: 'failed'; message: string }
  | { type: 'notes'; notes: [string, number][] }
  | { type: 'stopped' };

/** A clock that processes on one machine share, in milliseconds with fractions. */
export const clock = () => performance.timeOrigin + performance.now();

const send = (m: FromSubscribers) => process.send!(m);
const clients: SupabaseClient[] = [];
let pending: [string, number][] = [];

setInterval(() => {
  if (!pending.length) return;
  send({ type: 'notes', notes: pending });
  pending = [];
}, 5).unref();

const note = (key: string) => pending.push([key, clock()]);

async function subscribe(url: string, key: string, u: Subscriber): Promise<void> {
  const c = createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket as never },
  });
  clients.push(c);
  await c.realtime.setAuth(u.token);
  const joined = (channel: ReturnType<SupabaseClient['channel']>) =>
    new Promise<void>((resolve, reject) => {
      channel.subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
      });
    });
  await Promise.all([
    joined(
      c
        .channel(`corvane:user:${u.id}`)
        .on('postgres_changes', { event: '*', schema: 'public', table: 'jobs', filter: `owner_id=eq.${u.id}` }, () => {})
        .on('postgres_changes', { event: '*', schema: 'public', table: 'workers' }, (p) => note(`w:${(p.new as { version: string }).version}`)),
    ),
    joined(
      c
        .channel(`corvane:job:${u.jobId}`)
        .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'job_events', filter: `job_id=eq.${u.jobId}` }, (p) =>
          note(`e:${(p.new as { message: string }).message}`),
        ),
    ),
  ]);
}

process.on('message', (m: ToSubscribers) => {
  if (m.type === 'start') {
    const queue = [...m.users];
    const lane = async () => {
      for (let u = queue.shift(); u; u = queue.shift()) await subscribe(m.url, m.key, u);
    };
    Promise.all(Array.from({ length: m.concurrency }, lane)).then(
      () => send({ type: 'ready' }),
      (err) => send({ type: 'failed', message: (err as Error)?.message ?? String(err) }),
    );
  } else if (m.type === 'stop') {
    Promise.all(
      clients.map(async (c) => {
        await c.removeAllChannels();
        c.realtime.disconnect();
      }),
    ).finally(() => {
      send({ type: 'stopped' });
      process.disconnect();
    });
  }
});
