// What one user or one holder of the public key can make the realtime server
// keep: job titles past their length, more connections than allowed (also
// held with the public key alone, to crowd out users), and a client that
// stops reading while the server has frames for it; upgrades reset by their
// clients, and the change listener cut off from the database under it. Each
// request is made as an attacker would make it, with the answer it must get
// and a check that nothing was stored or that the server stayed within bounds.
import { connect as netConnect } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { AGENT, backend, db, ensureAgent, extraServer, newUser, processTree, residentBytes, until, type TestUser } from './helpers.ts';

/** Titles the table must refuse, in characters (the clients cut at 200). */
const titles: [string, string][] = [
  ['257 letters', 'x'.repeat(257)],
  ['257 Chinese characters', '题'.repeat(257)],
  ['257 characters outside the basic plane', '😀'.repeat(257)],
  ['50 000 letters', 'y'.repeat(50_000)],
];

describe('hostile job titles', () => {
  let attacker: TestUser;
  const footprint = async () =>
    (await db().query('select id, title from public.jobs where owner_id = $1 order by id', [attacker.id])).rows;

  beforeAll(async () => {
    await ensureAgent();
    attacker = await newUser();
  });

  it.each(titles)('refuses a title of %s and stores nothing', async (_, title) => {
    const before = await footprint();
    const r = await attacker.client.from('jobs').insert({ title, builtin_agent: AGENT }).select();
    expect({ status: r.status, code: r.error?.code }).toEqual({ status: 400, code: '23514' });
    expect(r.error?.message).toMatch(/violates check constraint "jobs_title_length"/);
    expect(await footprint()).toEqual(before);
  });

  it('still takes titles of 256 characters, counted as characters', async () => {
    for (const title of ['x'.repeat(256), '题'.repeat(256), '😀'.repeat(256)]) {
      const r = await attacker.client.from('jobs').insert({ title, builtin_agent: AGENT }).select('title').single();
      expect(r.error).toBeNull();
      expect(r.data!.title).toBe(title);
    }
  });
});

type Connected = { ws: WebSocket; frames: unknown[][]; opened: number };

/**
 * Connects to the realtime service of the server at `url` with `key` (the
 * public one unless given); answers the socket, its frames and when it
 * opened, or the HTTP status that refused it. Open sockets are added to `open`.
 */
function connectTo(url: string, key = backend().publishableKey, open: WebSocket[] = []): Promise<Connected | { refused: number }> {
  const ws = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=2.0.0`);
  const frames: unknown[][] = [];
  ws.on('message', (d) => frames.push(JSON.parse(d.toString())));
  ws.on('error', () => {});
  return new Promise((resolve) => {
    ws.once('open', () => {
      open.push(ws);
      resolve({ ws, frames, opened: Date.now() });
    });
    ws.once('unexpected-response', (_, res) => {
      res.resume();
      resolve({ refused: res.statusCode ?? 0 });
    });
  });
}

async function connectedTo(url: string, key?: string, open?: WebSocket[]): Promise<Connected> {
  const c = await connectTo(url, key, open);
  if ('refused' in c) throw new Error(`connection refused with ${c.refused}`);
  return c;
}

/** Resolves with the close code once the socket is closed (-1: it was already). */
const closed = (ws: WebSocket) =>
  new Promise<number>((resolve) => (ws.readyState === ws.CLOSED ? resolve(-1) : ws.once('close', (code) => resolve(code))));

function join(ws: WebSocket, topic: string, token: string, ref = '1') {
  ws.send(JSON.stringify([ref, ref, topic, 'phx_join', {
    config: { postgres_changes: [{ event: '*', schema: 'public', table: 'workers' }] },
    access_token: token,
  }]));
}

const reply = (frames: unknown[][], ref: string) =>
  frames.find((f) => f[1] === ref && f[3] === 'phx_reply') as [unknown, unknown, unknown, unknown, { status: string; response: { reason?: string } }] | undefined;

// The first join on a freshly started server now and then goes unanswered past its deadline
// on a loaded machine (about one full run in ten); the cause is not found yet. A test of the
// blocks below that fails is run again, and a failure that repeats still fails the suite.
describe('hostile realtime connections', { retry: 2 }, () => {
  const USER_SOCKETS = 2;
  const KEY_SOCKETS = 3;
  /** A public-key connection that has not joined as a signed-in user by then is closed. */
  const JOIN_MS = 3000;
  let server: Awaited<ReturnType<typeof extraServer>>;
  const open: WebSocket[] = [];

  beforeAll(async () => {
    server = await extraServer({
      CORVANE_REALTIME_USER_SOCKETS: String(USER_SOCKETS),
      CORVANE_REALTIME_KEY_SOCKETS: String(KEY_SOCKETS),
      CORVANE_REALTIME_JOIN_MS: String(JOIN_MS),
    });
  });

  afterAll(async () => {
    for (const ws of open) ws.terminate();
    await server?.stop();
  });

  const connect = (key?: string) => connectTo(server.url, key, open);
  const connected = (key?: string) => connectedTo(server.url, key, open);

  it('refuses a user a connection beyond the allowed number, and closes it', async () => {
    const u = await newUser();
    for (let i = 0; i < USER_SOCKETS; i++) {
      const { ws, frames } = await connected();
      join(ws, 'realtime:mine', u.accessToken);
      await until(() => reply(frames, '1') !== undefined, 5000, 'the join');
      expect(reply(frames, '1')![4].status).toBe('ok');
    }
    const { ws, frames } = await connected();
    const code = closed(ws);
    join(ws, 'realtime:one-too-many', u.accessToken);
    await until(() => reply(frames, '1') !== undefined, 5000, 'the refusal');
    expect(reply(frames, '1')![4]).toEqual({ status: 'error', response: { reason: 'too many connections for this user' } });
    expect(await code).toBe(1008);
    // another user is not held back by the first one's connections
    const other = await newUser();
    const second = await connected();
    join(second.ws, 'realtime:other', other.accessToken);
    await until(() => reply(second.frames, '1') !== undefined, 5000, 'the other user’s join');
    expect(reply(second.frames, '1')![4].status).toBe('ok');
  });

  it('refuses connections with the secret key and without a signed-in user beyond the number allowed for the key', async () => {
    const held = [];
    for (let i = 0; i < KEY_SOCKETS; i++) held.push(await connected(backend().serviceKey));
    expect(await connect(backend().serviceKey)).toEqual({ refused: 429 });
    // a connection that ends makes room again
    const gone = closed(held[0].ws);
    held[0].ws.close();
    await gone;
    let again = await connect(backend().serviceKey);
    for (const start = Date.now(); 'refused' in again && Date.now() - start < 5000; again = await connect(backend().serviceKey)) {
      await new Promise((r) => setTimeout(r, 50));
    }
    expect('ws' in again).toBe(true);
    for (const h of held.slice(1)) h.ws.terminate();
    if ('ws' in again) again.ws.terminate();
  });

  it('closes public-key connections that have not joined as a signed-in user within a few seconds, and keeps the user’s', async () => {
    const u = await newUser();
    // the user's first, counted as the user's: the others then stay within the key's number
    const user = await connected();
    const userClosed = closed(user.ws);
    join(user.ws, 'realtime:user', u.accessToken);
    await until(() => reply(user.frames, '1') !== undefined, 5000, 'the user’s join');
    const idle = await connected();
    const beating = await connected();
    const anonymous = await connected();
    const codes = Promise.all([idle, beating, anonymous].map((c) => closed(c.ws)));
    join(anonymous.ws, 'realtime:anonymous', '');
    const heartbeat = setInterval(() => beating.ws.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}])), 200);
    try {
      expect(await Promise.race([codes, new Promise((r) => setTimeout(() => r('still open'), 20_000))])).toEqual([1008, 1008, 1008]);
    } finally {
      clearInterval(heartbeat);
    }
    expect(reply(user.frames, '1')![4].status).toBe('ok');
    // well past the time to join, the user's connection is still served
    await until(() => Date.now() - user.opened > 2 * JOIN_MS, 20_000, 'twice the time to join');
    user.ws.send(JSON.stringify([null, 'hb2', 'phoenix', 'heartbeat', {}]));
    await until(() => user.frames.some((f) => f[1] === 'hb2'), 5000, 'the heartbeat’s answer');
    expect(user.ws.readyState).toBe(user.ws.OPEN);
    user.ws.terminate();
    await userClosed;
  }, 60_000);

  it('closes a connection that sends far faster than its messages are handled', async () => {
    const u = await newUser();
    const { ws } = await connected();
    const code = closed(ws);
    for (let i = 0; i < 5000; i++) join(ws, `realtime:flood-${i}`, u.accessToken, String(i));
    expect(await Promise.race([code, new Promise((r) => setTimeout(() => r('still open'), 10_000))])).not.toBe('still open');
  });

  it('closes a connection that stopped reading, keeps its memory bounded and serves the others', async () => {
    const pid = ((await (await fetch(`${server.url}/health`)).json()) as { pid: number }).pid;
    // the server with its realtime processes
    const rss = () => processTree(pid).reduce((sum, p) => sum + residentBytes(p), 0);
    const worker = (await db().query<{ id: string }>("insert into public.workers (name) values ('stalled-reader') returning id")).rows[0].id;
    const [reader, watcher] = await Promise.all([newUser(), newUser()]);

    // one client joins 100 channels on the workers feed, then stops reading
    const stalled = await connected();
    for (let i = 0; i < 100; i++) join(stalled.ws, `realtime:stalled-${i}`, reader.accessToken, String(i));
    await until(() => stalled.frames.filter((f) => f[3] === 'phx_reply').length === 100, 10_000, 'a hundred joins');
    const gone = closed(stalled.ws);
    stalled.ws.pause();
    // a client that reads
    const healthy = await connected();
    join(healthy.ws, 'realtime:healthy', watcher.accessToken);
    await until(() => reply(healthy.frames, '1') !== undefined, 5000, 'the healthy join');

    // 30 updates of a 64 KiB row: about 190 MiB of frames for the stalled client
    const before = rss();
    let peak = before;
    for (let i = 0; i < 30; i++) {
      await db().query("update public.workers set capabilities = jsonb_build_object('blob', repeat('x', 65536), 'n', $2::int) where id = $1", [worker, i]);
      peak = Math.max(peak, rss());
    }
    // (other tests change workers of their own meanwhile)
    const changes = () =>
      healthy.frames.filter((f) => f[3] === 'postgres_changes' && (f[4] as { data: { record: { id?: string } } }).data.record.id === worker).length;
    await until(() => changes() === 30, 10_000, 'the healthy client’s thirty changes');
    peak = Math.max(peak, rss());
    const health = await fetch(`${server.url}/health`);

    expect(health.status).toBe(200);
    // without back-pressure the server grows by about 200 MiB here
    expect(peak - before).toBeLessThan(96 * 1024 * 1024);
    stalled.ws.resume();
    expect(await Promise.race([gone, new Promise((r) => setTimeout(() => r('still open'), 10_000))])).not.toBe('still open');
    await db().query('delete from public.workers where id = $1', [worker]);
  });
});

describe('realtime connections held with the public key alone', { retry: 2 }, () => {
  /** As many as the public key may hold by default. */
  const ANONYMOUS = 500;
  let server: Awaited<ReturnType<typeof extraServer>>;
  const open: WebSocket[] = [];

  beforeAll(async () => {
    // Held for the whole test: room for users must come from the budget, not from the time limit.
    server = await extraServer({ CORVANE_REALTIME_JOIN_MS: '600000', CORVANE_REALTIME_PROCESSES: '1' });
  });

  afterAll(async () => {
    for (const ws of open) ws.terminate();
    await server?.stop();
  });

  it('lets a signed-in user subscribe while 500 anonymous connections are held, closing the oldest of those', async () => {
    const oldest = await connectedTo(server.url, undefined, open);
    const oldestClosed = closed(oldest.ws);
    const held = [oldest];
    while (held.length < ANONYMOUS) {
      const batch = Math.min(50, ANONYMOUS - held.length);
      held.push(...(await Promise.all(Array.from({ length: batch }, () => connectedTo(server.url, undefined, open)))));
    }

    const u = await newUser({ url: server.url });
    const statuses: string[] = [];
    u.client
      .channel('corvane:held-anonymous')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'workers' }, () => {})
      .subscribe((status) => statuses.push(status));
    try {
      await until(() => statuses.includes('SUBSCRIBED'), 20_000, 'the user’s subscription');
      expect(await oldestClosed).toBe(1008);
      expect(held.filter((c) => c.ws.readyState === c.ws.OPEN)).toHaveLength(ANONYMOUS - 1);
    } finally {
      await u.client.removeAllChannels();
    }
    expect(statuses[0]).toBe('SUBSCRIBED');
  });
});

describe('realtime connections lost under the server: reset upgrades, a change listener cut off', { retry: 2 }, () => {
  /** Above one burst: counts that are never given back show within a few bursts. */
  const KEY_SOCKETS = 60;
  let server: Awaited<ReturnType<typeof extraServer>>;

  beforeAll(async () => {
    // one realtime process: one change listener
    server = await extraServer({ CORVANE_REALTIME_KEY_SOCKETS: String(KEY_SOCKETS), CORVANE_REALTIME_PROCESSES: '1' });
  });

  afterAll(async () => {
    await server?.stop();
  });

  /**
   * Sends a WebSocket upgrade request with `key` and resets the connection
   * (RST, not an orderly close) once the request is out, after `afterMs`.
   */
  function resetUpgrade(key: string, afterMs: number): Promise<void> {
    return new Promise((resolve) => {
      const s = netConnect(Number(new URL(server.url).port), '127.0.0.1', () => {
        s.write(
          `GET /realtime/v1/websocket?apikey=${key}&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n` +
            'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n',
          () => (afterMs ? setTimeout(() => s.resetAndDestroy(), afterMs) : s.resetAndDestroy()),
        );
      });
      s.on('error', () => {});
      s.on('close', () => resolve());
    });
  }

  /** How many connections with `key` are admitted at once (up to the budget); closes them again. */
  async function admitted(key: string): Promise<number> {
    const held: WebSocket[] = [];
    while (held.length < KEY_SOCKETS) {
      const ws = new WebSocket(`${server.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=2.0.0`);
      ws.on('error', () => {});
      const open = await new Promise<boolean>((resolve) => {
        ws.once('open', () => resolve(true));
        ws.once('unexpected-response', (_, res) => {
          res.resume();
          resolve(false);
        });
      });
      if (!open) break;
      held.push(ws);
    }
    await Promise.all(held.map((ws) => new Promise((resolve) => {
      ws.once('close', resolve);
      ws.terminate();
    })));
    return held.length;
  }

  it('keeps serving, and gives every connection’s count back, after 300 upgrades reset in bursts', async () => {
    // bursts of 50, with both keys, each reset at once or a moment after its request
    for (let burst = 0; burst < 6; burst++) {
      const key = burst % 2 ? backend().serviceKey : backend().publishableKey;
      await Promise.all(Array.from({ length: 50 }, (_, i) => resetUpgrade(key, i % 5)));
      const health = await fetch(`${server.url}/health`).then((r) => r.status, (e: Error) => e.message);
      expect(health).toBe(200);
    }
    // none of them is still counted: each key still gets its full number of
    // connections (a count comes back once the realtime process saw its socket close)
    for (const key of [backend().serviceKey, backend().publishableKey]) {
      await expect.poll(() => admitted(key), { timeout: 10_000 }).toBe(KEY_SOCKETS);
    }
  });

  it('tells its subscribers once it listens again, so that they join again and read afresh', async () => {
    const port = new URL(server.url).port;
    const u = await newUser({ url: server.url });
    const statuses: string[] = [];
    const seen: string[] = [];
    u.client
      .channel('corvane:listener-lost')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'workers' }, (m) => seen.push((m.new as { name: string }).name))
      .subscribe((status) => statuses.push(status));
    try {
      await until(() => statuses.includes('SUBSCRIBED'), 10_000, 'the subscription');
      // as a database restart or a fail-over would
      const ended = await db().query('select pg_terminate_backend(pid) from pg_stat_activity where application_name like $1', [
        `corvane listener (port ${port},%`,
      ]);
      expect(ended.rowCount).toBe(1);
      // committed while nobody listens: never delivered, so the client must be told
      const name = `listener-lost-${Date.now()}`;
      await db().query('insert into public.workers (name) values ($1)', [`${name}-meanwhile`]);
      await until(() => statuses.filter((s) => s === 'SUBSCRIBED').length === 2, 20_000, 'a new subscription');
      expect(statuses.slice(0, 3)).toEqual(['SUBSCRIBED', 'CHANNEL_ERROR', 'SUBSCRIBED']);
      // and the listener delivers again
      await db().query('insert into public.workers (name) values ($1)', [`${name}-after`]);
      await until(() => seen.includes(`${name}-after`), 10_000, 'the change after the listener came back');
      await db().query('delete from public.workers where name like $1', [`${name}-%`]);
    } finally {
      await u.client.removeAllChannels();
    }
  });
});
