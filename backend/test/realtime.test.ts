// Realtime change feeds through the real client: who gets which change.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { backend, client, ensureAgent, newJob, newUser, service, signToken, until, withToken, type TestUser } from './helpers.ts';

interface Feed {
  channel: RealtimeChannel;
  events: { table: string; eventType: string; new: Record<string, any>; old: Record<string, any> }[];
  statuses: string[];
}

interface Binding {
  event: '*' | 'INSERT' | 'UPDATE' | 'DELETE';
  table: string;
  filter?: string;
}

const opened: SupabaseClient[] = [];

/** Joins a channel with the given bindings and resolves once it is subscribed. */
function subscribe(c: SupabaseClient, topic: string, bindings: Binding[], onSubscribed?: () => void): Promise<Feed> {
  opened.push(c);
  const feed: Feed = { channel: c.channel(topic), events: [], statuses: [] };
  for (const b of bindings) {
    feed.channel.on('postgres_changes' as never, { schema: 'public', ...b } as never, (p: Feed['events'][number]) => feed.events.push(p));
  }
  return new Promise((resolve, reject) => {
    feed.channel.subscribe((status, err) => {
      feed.statuses.push(status);
      if (status === 'SUBSCRIBED') {
        onSubscribed?.();
        resolve(feed);
      } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    });
  });
}

const of = (feed: Feed, table: string) => feed.events.filter((e) => e.table === table);

// Changes and joins now and then arrived past their deadlines on a loaded machine; a test
// of this block that fails is run again, and a failure that repeats still fails the suite.
describe('realtime', { retry: 2 }, () => {
  let alice: TestUser;
  let bob: TestUser;
  let workerId: string;

  beforeAll(async () => {
    await ensureAgent();
    [alice, bob] = await Promise.all([newUser(), newUser()]);
    workerId = (await service().from('workers').insert({ name: 'realtime-sentinel' }).select().single()).data!.id;
  });

  afterEach(async () => {
    for (const c of opened.splice(0)) {
      await c.removeAllChannels();
      c.realtime.disconnect();
    }
  });

  /** A change every signed-in subscriber of `workers` gets: once it arrives, earlier changes have too. */
  async function sentinel(feed: Feed) {
    const before = of(feed, 'workers').length;
    await service().from('workers').update({ last_heartbeat_at: new Date().toISOString() }).eq('id', workerId);
    await until(() => of(feed, 'workers').length > before, 5000, 'the sentinel change');
  }

  it("gives a user's job changes to that user only, whatever filter another user asks for", async () => {
    const own = await subscribe(alice.client, `corvane:user:${alice.id}`, [
      { event: '*', table: 'jobs', filter: `owner_id=eq.${alice.id}` },
      { event: '*', table: 'workers' },
    ]);
    const spy = await subscribe(bob.client, `corvane:user:${alice.id}`, [
      { event: '*', table: 'jobs', filter: `owner_id=eq.${alice.id}` },
      { event: '*', table: 'workers' },
    ]);

    const job = await newJob(alice, 'draft', { title: 'watched' });
    await service().from('jobs').update({ priority: 1 }).eq('id', job.id);
    await alice.client.from('jobs').delete().eq('id', job.id);

    await until(() => of(own, 'jobs').length === 3, 5000, "alice's three changes");
    const [ins, upd, del] = of(own, 'jobs');
    expect(ins).toMatchObject({ eventType: 'INSERT', new: { id: job.id, title: 'watched', owner_id: alice.id, status: 'draft', options: {} } });
    expect(upd).toMatchObject({ eventType: 'UPDATE', new: { id: job.id, priority: 1 } });
    expect(del).toMatchObject({ eventType: 'DELETE', old: { id: job.id } });

    await sentinel(spy);
    expect(of(spy, 'jobs')).toEqual([]);
  });

  it("gives a job's new events and artifacts to its owner only", async () => {
    const job = await newJob(alice, 'running');
    const filter = `job_id=eq.${job.id}`;
    const bindings: Binding[] = [
      { event: 'INSERT', table: 'job_events', filter },
      { event: 'INSERT', table: 'job_artifacts', filter },
      { event: '*', table: 'workers' },
    ];
    const own = await subscribe(alice.client, `corvane:job:${job.id}`, bindings);
    const spy = await subscribe(bob.client, `corvane:job:${job.id}`, bindings);
    const other = await newJob(alice, 'running');

    await service().from('job_events').insert([
      { job_id: job.id, kind: 'status', message: 'running' },
      { job_id: other.id, kind: 'status', message: 'running' },
      { job_id: job.id, kind: 'agent_message', message: '**hi**', payload: { code: 'agent_started', agent: 'x' } },
    ]);
    await service().from('job_artifacts').insert({ job_id: job.id, kind: 'output', name: 'out/report.md', storage_path: `${job.id}/output/1-report.md`, size_bytes: 12 });

    await until(() => of(own, 'job_events').length === 2 && of(own, 'job_artifacts').length === 1, 5000, 'the owner’s inserts');
    const events = of(own, 'job_events').map((e) => e.new);
    expect(events.map((e) => e.message)).toEqual(['running', '**hi**']);
    expect(events[1].payload).toEqual({ code: 'agent_started', agent: 'x' });
    expect(typeof events[0].id).toBe('number');
    expect(events[1].id).toBeGreaterThan(events[0].id);
    expect(of(own, 'job_artifacts')[0].new).toMatchObject({ name: 'out/report.md', size_bytes: 12, kind: 'output' });

    await sentinel(spy);
    expect(of(spy, 'job_events')).toEqual([]);
    expect(of(spy, 'job_artifacts')).toEqual([]);
  });

  it('delivers an event inserted right after the subscription is confirmed, before the first read', async () => {
    const job = await newJob(alice, 'running');
    let inserted: PromiseLike<unknown> = Promise.resolve();
    const feed = await subscribe(
      alice.client,
      `corvane:job:${job.id}`,
      [{ event: 'INSERT', table: 'job_events', filter: `job_id=eq.${job.id}` }],
      () => {
        inserted = service().from('job_events').insert({ job_id: job.id, kind: 'log', message: 'early' }).then();
      },
    );
    await inserted;
    const read = await alice.client.from('job_events').select('*').eq('job_id', job.id).order('id');
    expect(read.data!.map((e) => e.message)).toEqual(['early']);
    await until(() => of(feed, 'job_events').length === 1, 5000, 'the early event');
    expect(of(feed, 'job_events')[0].new.id).toBe(read.data![0].id);
  });

  it('follows token updates on a live connection: claims decide, not the topic', async () => {
    const u = await newUser();
    const feed = await subscribe(u.client, `corvane:user:${u.id}`, [
      { event: '*', table: 'jobs', filter: `owner_id=eq.${u.id}` },
      { event: '*', table: 'workers' },
    ]);

    // a refreshed token is taken over and changes keep coming
    const refreshed = await u.client.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    await u.client.realtime.setAuth(refreshed.data.session!.access_token);
    await newJob(u, 'draft', { title: 'after refresh' });
    await until(() => of(feed, 'jobs').length === 1, 5000, 'the change after the refresh');

    // with another user's token the same channel no longer gets this user's jobs
    await u.client.realtime.setAuth(bob.accessToken);
    await newJob(u, 'draft', { title: 'not for bob' });
    await sentinel(feed);
    expect(of(feed, 'jobs').map((e) => e.new.title)).toEqual(['after refresh']);

    // a token that does not verify closes the channel
    await u.client.realtime.setAuth('not.a.token');
    await until(() => feed.statuses.includes('CLOSED'), 5000, 'the channel to close');
  });

  it('stops delivering to a channel once its token has expired, and closes it', async () => {
    const u = await newUser();
    const job = await newJob(u, 'running');
    // Long enough to subscribe on a busy machine, short enough to wait out.
    const shortLived = await signToken({ sub: u.id, email: u.email, app_metadata: {} }, 3);
    const c = withToken(shortLived);
    await c.realtime.setAuth(shortLived);
    const feed = await subscribe(c, `corvane:job:${job.id}`, [{ event: 'INSERT', table: 'job_events', filter: `job_id=eq.${job.id}` }]);
    const expiresAt = JSON.parse(Buffer.from(shortLived.split('.')[1], 'base64url').toString()).exp * 1000;
    await until(() => Date.now() > expiresAt, 10000, 'the token to expire');
    await service().from('job_events').insert({ job_id: job.id, kind: 'log', message: 'too late' });
    await until(() => feed.statuses.includes('CLOSED'), 5000, 'the channel to close');
    expect(feed.events).toEqual([]);
  });

  it('refuses a binding on a table without a change feed', async () => {
    await expect(subscribe(alice.client, 'corvane:nosy', [{ event: '*', table: 'invitations' }])).rejects.toThrow(/Unable to subscribe/);
  });

  it('gives nothing to a subscriber without a session', async () => {
    const visitor = client();
    const feed = await subscribe(visitor, 'corvane:visitor', [{ event: '*', table: 'workers' }]);
    const own = await subscribe(alice.client, 'corvane:alice-workers', [{ event: '*', table: 'workers' }]);
    await sentinel(own);
    expect(feed.events).toEqual([]);
  });
});

describe('realtime protocol', () => {
  /** Opens a socket as the shell would (its own origin) and collects the frames. */
  async function socket(query: string, origin = 'corvane://localhost') {
    const ws = new WebSocket(`${backend().url.replace('http', 'ws')}/realtime/v1/websocket?${query}`, { origin });
    const frames: unknown[] = [];
    ws.on('message', (d) => frames.push(JSON.parse(d.toString())));
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    return { ws, frames };
  }

  it('speaks serializer 2.0.0: heartbeat, join echoing the bindings with ids, leave answered then closed', async () => {
    const u = await newUser();
    const { ws, frames } = await socket(`apikey=${backend().publishableKey}&vsn=2.0.0`);
    ws.send(JSON.stringify([null, '1', 'phoenix', 'heartbeat', {}]));
    const bindings = [
      { event: '*', schema: 'public', table: 'jobs', filter: `owner_id=eq.${u.id}` },
      { event: '*', schema: 'public', table: 'workers' },
    ];
    ws.send(JSON.stringify(['3', '3', 'realtime:corvane:user:x', 'phx_join', {
      config: { broadcast: { ack: false, self: false }, presence: { key: '', enabled: false }, postgres_changes: bindings, private: false },
      access_token: u.accessToken,
    }]));
    ws.send(JSON.stringify(['3', '4', 'realtime:corvane:user:x', 'phx_leave', {}]));
    await until(() => frames.length >= 4, 5000, 'four frames');
    ws.close();
    const [heartbeat, joined, left, closed] = frames as [unknown[], unknown[], unknown[], unknown[]];
    expect(heartbeat).toEqual([null, '1', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);
    expect(joined.slice(0, 4)).toEqual(['3', '3', 'realtime:corvane:user:x', 'phx_reply']);
    const echoed = (joined[4] as { status: string; response: { postgres_changes: Record<string, unknown>[] } });
    expect(echoed.status).toBe('ok');
    expect(echoed.response.postgres_changes.map(({ id, ...rest }) => rest)).toEqual(bindings);
    expect(echoed.response.postgres_changes.every((b) => typeof b.id === 'number')).toBe(true);
    expect(left).toEqual(['3', '4', 'realtime:corvane:user:x', 'phx_reply', { status: 'ok', response: {} }]);
    expect(closed).toEqual(['3', null, 'realtime:corvane:user:x', 'phx_close', {}]);
  });

  it('gives a topic joined again each change once, by its new binding, and nothing after it left', async () => {
    const u = await newUser();
    const worker = (await service().from('workers').insert({ name: 'rejoin' }).select().single()).data!;
    const { ws, frames } = await socket(`apikey=${backend().publishableKey}&vsn=2.0.0`);
    const join = (ref: string, topic: string) =>
      ws.send(JSON.stringify([ref, ref, topic, 'phx_join', {
        config: { postgres_changes: [{ event: 'UPDATE', schema: 'public', table: 'workers', filter: `id=eq.${worker.id}` }] },
        access_token: u.accessToken,
      }]));
    join('1', 'realtime:again');
    join('2', 'realtime:again');
    join('3', 'realtime:sentinel');
    await until(() => frames.length === 3, 5000, 'three joins');
    const bindingOf = (f: unknown) => (f as [unknown, unknown, unknown, unknown, { response: { postgres_changes: { id: number }[] } }])[4].response.postgres_changes[0].id;
    const rejoined = bindingOf(frames[1]);
    const changes = (topic: string) =>
      (frames as [unknown, unknown, string, string, { ids: number[] }][]).filter((f) => f[2] === topic && f[3] === 'postgres_changes');
    const heartbeat = async (n: number) => {
      await service().from('workers').update({ version: `r${n}` }).eq('id', worker.id);
      await until(() => changes('realtime:sentinel').length === n, 5000, `sentinel change ${n}`);
    };

    await heartbeat(1);
    expect(changes('realtime:again').map((f) => f[4].ids)).toEqual([[rejoined]]);
    ws.send(JSON.stringify(['2', '4', 'realtime:again', 'phx_leave', {}]));
    await heartbeat(2);
    ws.close();
    expect(changes('realtime:again')).toHaveLength(1);
  });

  it('speaks serializer 1.0.0 with object frames, changes included', async () => {
    const u = await newUser();
    const worker = (await service().from('workers').insert({ name: 'object-frames' }).select().single()).data!;
    const { ws, frames } = await socket(`apikey=${backend().publishableKey}&vsn=1.0.0`, 'http://localhost:5173');
    ws.send(JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: '7' }));
    await until(() => frames.length === 1, 5000, 'the heartbeat reply');
    expect(frames[0]).toMatchObject({ topic: 'phoenix', event: 'phx_reply', ref: '7', payload: { status: 'ok' } });
    ws.send(JSON.stringify({ topic: 'realtime:objects', event: 'phx_join', ref: '8', join_ref: '8', payload: {
      config: { postgres_changes: [{ event: 'UPDATE', schema: 'public', table: 'workers', filter: `id=eq.${worker.id}` }] },
      access_token: u.accessToken,
    } }));
    await until(() => frames.length === 2, 5000, 'the join reply');
    const id = (frames[1] as { payload: { response: { postgres_changes: { id: number }[] } } }).payload.response.postgres_changes[0].id;
    await service().from('workers').update({ version: 'objects' }).eq('id', worker.id);
    await until(() => frames.length === 3, 5000, 'the change');
    ws.close();
    expect(frames[2]).toMatchObject({
      join_ref: null, ref: null, topic: 'realtime:objects', event: 'postgres_changes',
      payload: { ids: [id], data: { table: 'workers', type: 'UPDATE', record: { id: worker.id, version: 'objects' } } },
    });
  });

  it('refuses a connection with an unknown API key', async () => {
    await expect(socket('apikey=sb_publishable_notTheKeyOfThisBackend00000000&vsn=2.0.0')).rejects.toThrow(/401/);
  });
});
