// Benchmark of the local backend (a script, not a test): realtime
// insert-to-delivery latency with 100 subscribed clients, and reading a list
// of 500 jobs over REST. Brings up a stack of its own (fresh database, no demo
// data or worker) on CORVANE_PORT / CORVANE_PG_PORT (default 54427 / 54428)
// and stops it at the end.
//
//   cd backend && node --import tsx bench/bench.ts
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import WebSocket from 'ws';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';

const SUBSCRIBERS = 100;
const FANOUT_CHANGES = 100;
const SINGLE_CHANGES = 200;
const LIST_SIZE = 500;
const REST_SECONDS = 5;
const REST_CONCURRENCY = 8;

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const port = Number(process.env.CORVANE_PORT || 54427);
const pgPort = Number(process.env.CORVANE_PG_PORT || 54428);
const state = join(root, '.state', `bench-${port}`);
const env = { ...process.env, CORVANE_STATE: state, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(pgPort), CORVANE_FRESH: '1', CORVANE_WORKER: '0', CORVANE_SEED: '0' };
const url = `http://127.0.0.1:${port}`;
const publishableKey = DEFAULT_PUBLISHABLE_KEY;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(samples: number[]): string {
  const s = [...samples].sort((a, b) => a - b);
  return `n=${s.length} p50=${percentile(s, 50).toFixed(1)} ms p99=${percentile(s, 99).toFixed(1)} ms max=${s[s.length - 1].toFixed(1)} ms`;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function newClient(key: string): SupabaseClient {
  return createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket as never },
  });
}

async function main() {
  execFileSync(join(root, 'scripts', 'stack.sh'), ['up'], { env, stdio: 'inherit' });
  const settings = JSON.parse(readFileSync(join(state, 'settings.json'), 'utf8'));
  const service = newClient(settings.service_key);
  const db = new pg.Pool({ connectionString: `postgres://postgres:${encodeURIComponent(settings.db_password)}@127.0.0.1:${pgPort}/corvane`, max: 4 });
  try {
    await service.from('builtin_agents').insert({ id: 'bench', name: { en: 'Bench' } });
    const worker = (await service.from('workers').insert({ name: 'bench-worker' }).select().single()).data!;

    // 100 users, each with a client of its own subscribed like the app frame
    // and like an open job page.
    console.log(`[bench] signing in ${SUBSCRIBERS} users`);
    const users = await Promise.all(
      Array.from({ length: SUBSCRIBERS }, async (_, i) => {
        const email = `bench-${i}@example.test`;
        const created = await service.auth.admin.createUser({ email, password: 'bench-password', email_confirm: true });
        if (created.error) throw created.error;
        const c = newClient(publishableKey);
        const s = await c.auth.signInWithPassword({ email, password: 'bench-password' });
        if (s.error) throw s.error;
        const job = (await c.from('jobs').insert({ title: `bench ${i}`, builtin_agent: 'bench' }).select().single()).data!;
        return { client: c, id: created.data.user!.id, jobId: job.id as string };
      }),
    );
    const received = new Map<string, number[]>(); // change key -> delivery times
    const note = (key: string) => {
      const list = received.get(key) ?? [];
      list.push(performance.now());
      received.set(key, list);
    };
    await Promise.all(
      users.map(
        (u) =>
          new Promise<void>((resolve, reject) => {
            u.client
              .channel(`corvane:user:${u.id}`)
              .on('postgres_changes', { event: '*', schema: 'public', table: 'jobs', filter: `owner_id=eq.${u.id}` }, () => {})
              .on('postgres_changes', { event: '*', schema: 'public', table: 'workers' }, (p) => note(`w:${(p.new as { version: string }).version}`))
              .subscribe((status) => (status === 'SUBSCRIBED' ? resolve() : status === 'CHANNEL_ERROR' ? reject(new Error(status)) : undefined));
            u.client
              .channel(`corvane:job:${u.jobId}`)
              .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'job_events', filter: `job_id=eq.${u.jobId}` }, (p) =>
                note(`e:${(p.new as { message: string }).message}`),
              )
              .subscribe();
          }),
      ),
    );
    await sleep(500);

    // Fan-out: a worker heartbeat goes to every subscriber.
    const fanout: number[] = [];
    for (let i = 0; i < FANOUT_CHANGES; i++) {
      const t0 = performance.now();
      await db.query('update public.workers set version = $2, last_heartbeat_at = now() where id = $1', [worker.id, `v${i}`]);
      const deadline = Date.now() + 5000;
      while ((received.get(`w:v${i}`)?.length ?? 0) < SUBSCRIBERS && Date.now() < deadline) await sleep(1);
      for (const t of received.get(`w:v${i}`) ?? []) fanout.push(t - t0);
      await sleep(10);
    }
    // One recipient: a new event of one user's job, with all 100 connected.
    const single: number[] = [];
    for (let i = 0; i < SINGLE_CHANGES; i++) {
      const u = users[i % users.length];
      const t0 = performance.now();
      await db.query('insert into public.job_events (job_id, kind, message) values ($1, $2, $3)', [u.jobId, 'log', `m${i}`]);
      const deadline = Date.now() + 5000;
      while (!received.get(`e:m${i}`) && Date.now() < deadline) await sleep(1);
      const t = received.get(`e:m${i}`)?.[0];
      if (t !== undefined) single.push(t - t0);
      await sleep(5);
    }
    const missed = FANOUT_CHANGES * SUBSCRIBERS - fanout.length + (SINGLE_CHANGES - single.length);
    console.log(`[bench] realtime, ${SUBSCRIBERS} subscribed clients, change committed -> delivered:`);
    console.log(`[bench]   worker update to all ${SUBSCRIBERS}: ${summary(fanout)}`);
    console.log(`[bench]   job event to its one owner:   ${summary(single)}`);
    console.log(`[bench]   undelivered: ${missed}`);
    await Promise.all(users.map(async (u) => {
      await u.client.removeAllChannels();
      u.client.realtime.disconnect();
    }));

    // REST: the job list of a user with 500 jobs.
    const owner = users[0];
    await db.query(
      `insert into public.jobs (owner_id, title, builtin_agent, status, options, result_summary, created_at)
       select $1, 'job ' || g, 'bench', 'succeeded', '{"effort":"high","locale":"en"}', repeat('Result text. ', 40), now() - g * interval '1 minute'
       from generate_series(1, $2 - 1) g`,
      [owner.id, LIST_SIZE],
    );
    const token = (await owner.client.auth.getSession()).data.session!.access_token;
    const listUrl = `${url}/rest/v1/jobs?select=*&owner_id=eq.${owner.id}&order=created_at.desc&limit=500`;
    const headers = { apikey: publishableKey, authorization: `Bearer ${token}`, 'accept-profile': 'public' };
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
