// Benchmark of the local backend (a script, not a test). Brings up a stack of
// its own (fresh database, no demo data or worker) on CORVANE_PORT /
// CORVANE_PG_PORT (default 54427 / 54428) and stops it at the end.
//
// - realtime: change committed -> delivered, with CORVANE_BENCH_SUBSCRIBERS
//   signed-in clients (default 100) spread over CORVANE_BENCH_PROCESSES client
//   processes (default 8), so that the figures are the server's rather than one
//   client process decoding every frame: a worker update delivered to all, and a
//   job event delivered to its one owner; with the server's CPU time per change.
// - stalled: the server's resident memory while one client with 100 channels
//   stops reading and 300 worker heartbeats go out.
// - rest: reading a list of 500 jobs over REST.
//
// CORVANE_BENCH_PARTS picks parts (comma-separated; default all three).
//
//   cd backend && CORVANE_BENCH_SUBSCRIBERS=1000 node --import tsx bench/bench.ts
import { execFileSync, fork, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import WebSocket from 'ws';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';
import { DEMO_WORKERS, engineStatus } from '../worker/fleet.ts';
import { processTree, proportionalBytes, residentBytes } from './proc.ts';
import { clock, type FromSubscribers, type Subscriber, type ToSubscribers } from './subscribers.ts';

const SUBSCRIBERS = Number(process.env.CORVANE_BENCH_SUBSCRIBERS || 100);
const PROCESSES = Math.min(SUBSCRIBERS, Number(process.env.CORVANE_BENCH_PROCESSES || 8));
const PARTS = new Set((process.env.CORVANE_BENCH_PARTS || 'realtime,stalled,rest').split(',').map((p) => p.trim()));
const FANOUT_CHANGES = 100;
const SINGLE_CHANGES = 200;
const STALLED_CHANNELS = 100;
const STALLED_HEARTBEATS = 300;
const LIST_SIZE = 500;
const REST_SECONDS = 5;
const REST_CONCURRENCY = 8;
const SETUP_CONCURRENCY = 32;

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const port = Number(process.env.CORVANE_PORT || 54427);
const pgPort = Number(process.env.CORVANE_PG_PORT || 54428);
const state = join(root, '.state', `bench-${port}`);
const env = { ...process.env, CORVANE_STATE: state, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(pgPort), CORVANE_FRESH: '1', CORVANE_WORKER: '0', CORVANE_SEED: '0' };
const url = `http://127.0.0.1:${port}`;
const publishableKey = DEFAULT_PUBLISHABLE_KEY;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(samples: number[]): string {
  if (!samples.length) return 'n=0';
  const s = [...samples].sort((a, b) => a - b);
  return `n=${s.length} p50=${percentile(s, 50).toFixed(1)} ms p99=${percentile(s, 99).toFixed(1)} ms max=${s[s.length - 1].toFixed(1)} ms`;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Runs `fn` over `items` with at most `n` at a time. */
async function inLanes<T, R>(items: T[], n: number, fn: (item: T, i: number) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(n, items.length) }, async () => {
      while (next < items.length) {
        const i = next++;
        out[i] = await fn(items[i], i);
      }
    }),
  );
  return out;
}

function newClient(key: string): SupabaseClient {
  return createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket as never },
  });
}

/** The server's CPU time so far in milliseconds, its realtime processes' included: user, system. */
function cpuMs(pid: number): [number, number] {
  const sum: [number, number] = [0, 0];
  for (const p of processTree(pid)) {
    const fields = readFileSync(`/proc/${p}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    sum[0] += (Number(fields[11]) * 1000) / TICKS_PER_SECOND;
    sum[1] += (Number(fields[12]) * 1000) / TICKS_PER_SECOND;
  }
  return sum;
}

/** CPU time per change since `start`, as text. */
function cpuPerChange(pid: number, start: [number, number], changes: number): string {
  const [user, system] = cpuMs(pid).map((v, i) => (v - start[i]) / changes);
  return `server CPU ${(user + system).toFixed(2)} ms per change (user ${user.toFixed(2)}, system ${system.toFixed(2)})`;
}

/** The server's resident memory with its realtime processes', in MiB. */
function rssMiB(pid: number): number {
  return processTree(pid).reduce((sum, p) => sum + residentBytes(p), 0) / (1024 * 1024);
}

interface Ctx {
  service: SupabaseClient;
  db: pg.Pool;
  serverPid: number;
  workerId: string;
}

async function signIn(service: SupabaseClient, email: string) {
  const created = await service.auth.admin.createUser({ email, password: 'bench-password', email_confirm: true });
  if (created.error) throw created.error;
  const c = newClient(publishableKey);
  const s = await c.auth.signInWithPassword({ email, password: 'bench-password' });
  if (s.error) throw s.error;
  return { client: c, id: created.data.user!.id, token: s.data.session!.access_token };
}

/** The subscriber processes, each with its share of the users. */
async function startSubscribers(users: Subscriber[], note: (key: string, t: number) => void): Promise<ChildProcess[]> {
  const children = Array.from({ length: PROCESSES }, () =>
    fork(join(here, 'subscribers.ts'), [], { execArgv: ['--import', 'tsx'], stdio: ['ignore', 'inherit', 'inherit', 'ipc'] }),
  );
  // A subscriber process that fails ends the others too, rather than leaving them behind.
  const starting = Promise.all(
    children.map(
      (child, i) =>
        new Promise<void>((resolve, reject) => {
          child.on('message', (m: FromSubscribers) => {
            if (m.type === 'notes') for (const [key, t] of m.notes) note(key, t);
            else if (m.type === 'ready') resolve();
            else if (m.type === 'failed') reject(new Error(`subscriber process: ${m.message}`));
          });
          child.once('exit', (code) => reject(new Error(`subscriber process ended (${code})`)));
          const share = users.filter((_, j) => j % PROCESSES === i);
          child.send({ type: 'start', url, key: publishableKey, users: share, concurrency: 16 } satisfies ToSubscribers);
        }),
    ),
  );
  await starting.catch((err) => {
    for (const child of children) child.kill();
    throw err;
  });
  return children;
}

async function stopSubscribers(children: ChildProcess[]): Promise<void> {
  await Promise.all(
    children.map(
      (child) =>
        new Promise<void>((resolve) => {
          const timer = setTimeout(() => child.kill(), 10_000);
          child.once('exit', () => {
            clearTimeout(timer);
            resolve();
          });
          child.send({ type: 'stop' } satisfies ToSubscribers);
        }),
    ),
  );
}

async function realtime(ctx: Ctx): Promise<void> {
  const { service, db, serverPid, workerId } = ctx;
  console.log(`[bench] signing in ${SUBSCRIBERS} users`);
  const users = await inLanes(Array.from({ length: SUBSCRIBERS }, (_, i) => i), SETUP_CONCURRENCY, async (i) => {
    const u = await signIn(service, `bench-${i}@example.test`);
    const job = (await u.client.from('jobs').insert({ title: `bench ${i}`, builtin_agent: 'bench' }).select().single()).data!;
    return { id: u.id, jobId: job.id as string, token: u.token };
  });

  const received = new Map<string, number[]>(); // change key -> delivery times
  const note = (key: string, t: number) => {
    const list = received.get(key) ?? [];
    list.push(t);
    received.set(key, list);
  };
  console.log(`[bench] subscribing them from ${PROCESSES} processes`);
  const children = await startSubscribers(users, note);
  try {
    await sleep(1000);

    // Fan-out: a worker heartbeat goes to every subscriber.
    const fanout: number[] = [];
    let cpu0 = cpuMs(serverPid);
    for (let i = 0; i < FANOUT_CHANGES; i++) {
      const t0 = clock();
      await db.query('update public.workers set version = $2, last_heartbeat_at = now() where id = $1', [workerId, `v${i}`]);
      const deadline = Date.now() + 5000;
      while ((received.get(`w:v${i}`)?.length ?? 0) < SUBSCRIBERS && Date.now() < deadline) await sleep(1);
      for (const t of received.get(`w:v${i}`) ?? []) fanout.push(t - t0);
      await sleep(10);
    }
    const fanoutCpu = cpuPerChange(serverPid, cpu0, FANOUT_CHANGES);

    // One recipient: a new event of one user's job, with every subscriber connected.
    const single: number[] = [];
    cpu0 = cpuMs(serverPid);
    for (let i = 0; i < SINGLE_CHANGES; i++) {
      const u = users[(i * 7919) % users.length];
      const t0 = clock();
      await db.query('insert into public.job_events (job_id, kind, message) values ($1, $2, $3)', [u.jobId, 'log', `m${i}`]);
      const deadline = Date.now() + 5000;
      while (!received.get(`e:m${i}`) && Date.now() < deadline) await sleep(1);
      const t = received.get(`e:m${i}`)?.[0];
      if (t !== undefined) single.push(t - t0);
      await sleep(5);
    }
    const singleCpu = cpuPerChange(serverPid, cpu0, SINGLE_CHANGES);
    await sleep(200);
    const extra = [...received.entries()].filter(([k, v]) => k.startsWith('e:') && v.length > 1).length;

    const missed = FANOUT_CHANGES * SUBSCRIBERS - fanout.length + (SINGLE_CHANGES - single.length);
    console.log(`[bench] realtime, ${SUBSCRIBERS} subscribed clients in ${PROCESSES} processes, change committed -> delivered:`);
    console.log(`[bench]   worker update to all ${SUBSCRIBERS}: ${summary(fanout)}; ${fanoutCpu}`);
    console.log(`[bench]   job event to its one owner: ${summary(single)}; ${singleCpu}`);
    console.log(`[bench]   undelivered: ${missed}, delivered more than once: ${extra}`);
    const pss = processTree(serverPid).reduce((sum, p) => sum + proportionalBytes(p), 0) / (1024 * 1024);
    console.log(`[bench]   server memory with them connected: resident ${rssMiB(serverPid).toFixed(0)} MiB, proportional ${pss.toFixed(0)} MiB`);
  } finally {
    await stopSubscribers(children);
  }
}

/** One signed-in client with many channels stops reading while worker heartbeats go out. */
async function stalled(ctx: Ctx): Promise<void> {
  const { service, db, serverPid, workerId } = ctx;
  const u = await signIn(service, 'bench-stalled@example.test');
  const ws = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${publishableKey}&vsn=2.0.0`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let replies = 0;
  let closed = false;
  ws.on('message', () => replies++);
  ws.on('close', () => (closed = true));
  ws.on('error', () => {});
  for (let i = 0; i < STALLED_CHANNELS; i++) {
    ws.send(JSON.stringify([String(i), String(i), `realtime:stalled-${i}`, 'phx_join', {
      config: { postgres_changes: [{ event: '*', schema: 'public', table: 'workers' }] },
      access_token: u.token,
    }]));
  }
  const deadline = Date.now() + 10_000;
  while (replies < STALLED_CHANNELS && Date.now() < deadline) await sleep(5);
  if (replies < STALLED_CHANNELS) throw new Error(`only ${replies} of ${STALLED_CHANNELS} channels joined`);
  ws.pause(); // stops reading: the server's frames pile up
  await sleep(500);
  const before = rssMiB(serverPid);
  let peak = before;
  const t0 = Date.now();
  for (let i = 0; i < STALLED_HEARTBEATS; i++) {
    await db.query('update public.workers set last_heartbeat_at = now(), version = $2 where id = $1', [workerId, `s${i}`]);
    await sleep(2);
    if (i % 10 === 0) peak = Math.max(peak, rssMiB(serverPid));
  }
  await sleep(1000);
  const after = rssMiB(serverPid);
  peak = Math.max(peak, after);
  const health = performance.now();
  await (await fetch(`${url}/health`)).arrayBuffer();
  const healthMs = performance.now() - health;
  ws.resume();
  const closeDeadline = Date.now() + 5000;
  while (!closed && Date.now() < closeDeadline) await sleep(10);
  console.log(`[bench] one client with ${STALLED_CHANNELS} channels that stopped reading, ${STALLED_HEARTBEATS} worker heartbeats in ${((Date.now() - t0) / 1000).toFixed(1)} s:`);
  console.log(`[bench]   server resident memory ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after, ${peak.toFixed(0)} MiB at most; /health ${healthMs.toFixed(1)} ms`);
  console.log(`[bench]   the server ${closed ? 'closed that connection' : 'kept that connection open'}`);
  ws.terminate();
}

async function rest(ctx: Ctx): Promise<void> {
  const { service, db } = ctx;
  const owner = await signIn(service, 'bench-rest@example.test');
  await db.query(
    `insert into public.jobs (owner_id, title, builtin_agent, status, options, result_summary, created_at)
     select $1, 'job ' || g, 'bench', 'succeeded', '{"effort":"high","locale":"en"}', repeat('Result text. ', 40), now() - g * interval '1 minute'
     from generate_series(1, $2) g`,
    [owner.id, LIST_SIZE],
  );
  const listUrl = `${url}/rest/v1/jobs?select=*&owner_id=eq.${owner.id}&order=created_at.desc&limit=500`;
  const headers = { apikey: publishableKey, authorization: `Bearer ${owner.token}`, 'accept-profile': 'public' };
  const first = await fetch(listUrl, { headers });
  const body = await first.text();
  const rows = (JSON.parse(body) as unknown[]).length;
  if (rows !== LIST_SIZE) throw new Error(`expected ${LIST_SIZE} jobs, got ${rows}`);

  const sequential: number[] = [];
  for (let i = 0; i < 200; i++) {
    const t0 = performance.now();
    await (await fetch(listUrl, { headers })).arrayBuffer();
    sequential.push(performance.now() - t0);
  }
  let done = 0;
  const until = Date.now() + REST_SECONDS * 1000;
  const concurrent: number[] = [];
  await Promise.all(
    Array.from({ length: REST_CONCURRENCY }, async () => {
      while (Date.now() < until) {
        const t0 = performance.now();
        await (await fetch(listUrl, { headers })).arrayBuffer();
        concurrent.push(performance.now() - t0);
        done++;
      }
    }),
  );
  console.log(`[bench] REST list of ${LIST_SIZE} jobs (${(body.length / 1024).toFixed(0)} KiB):`);
  console.log(`[bench]   one at a time: ${summary(sequential)}`);
  console.log(`[bench]   ${REST_CONCURRENCY} in parallel: ${(done / REST_SECONDS).toFixed(0)} requests/s, ${summary(concurrent)}`);
}

async function main() {
  execFileSync(join(root, 'scripts', 'stack.sh'), ['up'], { env, stdio: 'inherit' });
  const settings = JSON.parse(readFileSync(join(state, 'settings.json'), 'utf8'));
  const service = newClient(settings.service_key);
  const db = new pg.Pool({ connectionString: `postgres://postgres:${encodeURIComponent(settings.db_password)}@127.0.0.1:${pgPort}/corvane`, max: 4 });
  try {
    const serverPid = ((await (await fetch(`${url}/health`)).json()) as { pid: number }).pid;
    await service.from('builtin_agents').insert({ id: 'bench', name: { en: 'Bench' } });
    // a worker row like the demo worker's heartbeat (engines, their status and limits)
    const profile = DEMO_WORKERS[0];
    const worker = await service
      .from('workers')
      .insert({ name: 'bench-worker', version: profile.version, engines: profile.engines, engine_status: engineStatus(profile, new Date()), capabilities: profile.capabilities })
      .select()
      .single();
    if (worker.error) throw worker.error;
    const workerId = worker.data.id as string;
    console.log(`[bench] the worker row is ${JSON.stringify(worker.data).length} bytes as JSON`);
    const ctx: Ctx = { service, db, serverPid, workerId };
    if (PARTS.has('realtime')) await realtime(ctx);
    if (PARTS.has('stalled')) await stalled(ctx);
    if (PARTS.has('rest')) await rest(ctx);
  } finally {
    await db.end();
    execFileSync(join(root, 'scripts', 'stack.sh'), ['down'], { env, stdio: 'inherit' });
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`[bench] ${(err as Error).stack ?? err}`);
    process.exit(1);
  },
);
