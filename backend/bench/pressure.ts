// Benchmark of the local backend under hostile load (a script, not a test):
// five anonymous 32 MiB JSON bodies posted to /rest/v1/jobs and 40 slow
// uploads of one user in flight at once. Reports the server's resident memory
// (peak and after), the worst /health latency, and the worst latency of a REST
// read and a sign-in by another user meanwhile.
//
// Then the realtime service under attack: 300 WebSocket upgrades reset by
// their clients (in bursts of 50) while 500 connections with the publishable
// key alone are opened and held. Reports the worst /health latency, the memory
// of the server with its realtime processes, and how long a signed-in user
// then takes to subscribe to a channel. `--realtime` runs this part alone.
//
// Brings up a stack of its own (fresh database, no demo data or worker) on
// CORVANE_PORT / CORVANE_PG_PORT (default 54429 / 54430), sends traffic to
// 127.0.0.1 only, and stops the stack at the end. Every request has a deadline.
//
//   cd backend && node --import tsx bench/pressure.ts
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { connect } from 'node:net';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';
import { processTree, residentBytes } from './proc.ts';

const BIG_BODIES = 5;
const BIG_BODY_BYTES = 32 * 1024 * 1024;
const SLOW_UPLOADS = 40;
const SLOW_SECONDS = 15;
const SLOW_CHUNK = 1024;
const SLOW_EVERY_MS = 250;
const REQUEST_DEADLINE_MS = 90_000;
const RESET_UPGRADES = 300;
const RESET_BURST = 50;
const ANONYMOUS_SOCKETS = 500;
const SUBSCRIBE_DEADLINE_MS = 30_000;
/** The held connections stay this long after the user's subscription, with /health still probed. */
const HOLD_MS = 5000;

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const port = Number(process.env.CORVANE_PORT || 54429);
const pgPort = Number(process.env.CORVANE_PG_PORT || 54430);
const state = join(root, '.state', `bench-pressure-${port}`);
const env = { ...process.env, CORVANE_STATE: state, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(pgPort), CORVANE_FRESH: '1', CORVANE_WORKER: '0', CORVANE_SEED: '0' };
const base = `http://127.0.0.1:${port}`;
const publishableKey = DEFAULT_PUBLISHABLE_KEY;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function newClient(key: string): SupabaseClient {
  return createClient(base, key, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket as never } });
}

/** Resident memory of a process in MiB: now and the peak since it started. */
function memory(pid: number): { rss: number; peak: number } {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

interface Sent {
  status: number;
  ms: number;
}

/**
 * One request whose body is written by `write` (which gets the request and
 * ends it). Answers the status (0: no answer within the deadline or the
 * connection broke) and the time to the answer.
 */
function send(method: string, path: string, headers: Record<string, string>, write: (req: ReturnType<typeof request>) => void): Promise<Sent> {
  const t0 = performance.now();
  return new Promise((resolve) => {
    let done = false;
    const finish = (status: number) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      req.destroy();
      resolve({ status, ms: performance.now() - t0 });
    };
    const req = request(`${base}${path}`, { method, headers }, (res) => {
      res.resume();
      res.on('end', () => finish(res.statusCode ?? 0));
      res.on('error', () => finish(res.statusCode ?? 0));
    });
    req.on('error', () => finish(0));
    const timer = setTimeout(() => finish(0), REQUEST_DEADLINE_MS);
    write(req);
  });
}

const get = (path: string, headers: Record<string, string> = {}) => send('GET', path, headers, (r) => r.end());

function bigBody(): Buffer {
  const items = Math.floor((BIG_BODY_BYTES - 2) / 3);
  return Buffer.from(`[${'{},'.repeat(items - 1)}{}]`);
}

/** Writes a small chunk every SLOW_EVERY_MS for SLOW_SECONDS, then ends. */
function slowUpload(token: string, path: string): Promise<Sent> {
  return send(
    'POST',
    `/storage/v1/object/job-artifacts/${path}`,
    { apikey: publishableKey, authorization: `Bearer ${token}`, 'content-type': 'application/octet-stream' },
    (req) => {
      const until = Date.now() + SLOW_SECONDS * 1000;
      const tick = () => {
        if (req.destroyed) return;
        if (Date.now() >= until) {
          req.end();
          return;
        }
        req.write(Buffer.alloc(SLOW_CHUNK, 120));
        setTimeout(tick, SLOW_EVERY_MS);
      };
      tick();
    },
  );
}

/** Resident memory of a process and its descendants (the realtime processes), in MiB. */
const treeMiB = (pid: number) => processTree(pid).reduce((sum, p) => sum + residentBytes(p), 0) / (1 << 20);

const UPGRADE_HEAD = (key: string) =>
  `GET /realtime/v1/websocket?apikey=${key}&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: Upgrade\r\n` +
  'Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n';

/** A WebSocket upgrade request reset (RST) by its client right after it went out, or `afterMs` later. */
function resetUpgrade(afterMs: number): Promise<void> {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1', () =>
      s.write(UPGRADE_HEAD(publishableKey), () => (afterMs ? setTimeout(() => s.resetAndDestroy(), afterMs) : s.resetAndDestroy())),
    );
    const timer = setTimeout(() => s.destroy(), REQUEST_DEADLINE_MS);
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** A realtime connection with the publishable key alone; resolves with it once open, or null when refused or broken. */
function anonymousSocket(): Promise<WebSocket | null> {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/realtime/v1/websocket?apikey=${publishableKey}&vsn=2.0.0`);
    const timer = setTimeout(() => {
      ws.terminate();
      resolve(null);
    }, REQUEST_DEADLINE_MS);
    ws.on('error', () => {});
    ws.once('open', () => {
      clearTimeout(timer);
      resolve(ws);
    });
    ws.once('unexpected-response', (_, res) => {
      res.resume();
      clearTimeout(timer);
      resolve(null);
    });
    ws.once('close', () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
}

/** Milliseconds until a channel of `user` is subscribed, or null past the deadline. */
function subscribeTime(user: SupabaseClient): Promise<number | null> {
  const t0 = performance.now();
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), SUBSCRIBE_DEADLINE_MS);
    user
      .channel(`pressure-${randomUUID()}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'workers' }, () => {})
      .subscribe((status) => {
        if (status !== 'SUBSCRIBED') return;
        clearTimeout(timer);
        resolve(performance.now() - t0);
      });
  });
}

async function realtimeAttack(pid: number, user: SupabaseClient): Promise<void> {
  console.log(`[pressure] ${RESET_UPGRADES} realtime upgrades reset in bursts of ${RESET_BURST} and ${ANONYMOUS_SOCKETS} anonymous connections, in flight together`);
  await sleep(500);
  const before = treeMiB(pid);
  let peak = before;
  let running = true;
  const health: Sent[] = [];
  const sampler = (async () => {
    while (running) {
      peak = Math.max(peak, treeMiB(pid));
      await sleep(50);
    }
  })();
  const probe = (async () => {
    while (running) {
      health.push(await get('/health'));
      await sleep(100);
    }
  })();
  const t0 = performance.now();
  const resets = (async () => {
    for (let done = 0; done < RESET_UPGRADES; done += RESET_BURST) {
      await Promise.all(Array.from({ length: RESET_BURST }, (_, i) => resetUpgrade(i % 5)));
    }
  })();
  const held: WebSocket[] = [];
  let refused = 0;
  const anonymous = (async () => {
    for (let opened = 0; opened < ANONYMOUS_SOCKETS; opened += 50) {
      for (const ws of await Promise.all(Array.from({ length: 50 }, anonymousSocket))) {
        if (ws) held.push(ws);
        else refused++;
      }
    }
  })();
  await Promise.all([resets, anonymous]);
  const attack = performance.now() - t0;
  const subscribed = await subscribeTime(user);
  await sleep(HOLD_MS);
  const stillOpen = held.filter((ws) => ws.readyState === ws.OPEN).length;
  running = false;
  await Promise.all([sampler, probe]);
  for (const ws of held) ws.terminate();
  await user.removeAllChannels();
  await sleep(1000);
  const after = treeMiB(pid);

  console.log(`[pressure]   attack: ${(attack / 1000).toFixed(1)} s; anonymous connections opened ${held.length}, refused or broken ${refused}, open at the end ${stillOpen}`);
  console.log(`[pressure]   server with its realtime processes: ${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at most, ${after.toFixed(0)} MiB after`);
  console.log(`[pressure]   /health meanwhile: ${worst(health)}`);
  console.log(`[pressure]   a signed-in user's subscription then: ${subscribed === null ? `none within ${SUBSCRIBE_DEADLINE_MS / 1000} s` : `${subscribed.toFixed(0)} ms`}`);
}

function worst(samples: Sent[]): string {
  if (!samples.length) return 'none';
  const w = samples.reduce((a, b) => (b.ms > a.ms ? b : a));
  const failed = samples.filter((s) => s.status === 0 || s.status >= 500).length;
  return `worst ${w.ms.toFixed(0)} ms over ${samples.length} requests${failed ? `, ${failed} without an answer or 5xx` : ''}`;
}

async function main() {
  execFileSync(join(root, 'scripts', 'stack.sh'), ['up'], { env, stdio: 'inherit' });
  const settings = JSON.parse(readFileSync(join(state, 'settings.json'), 'utf8'));
  const service = newClient(settings.service_key);
  try {
    const pid = Number(JSON.parse(await (await fetch(`${base}/health`)).text()).pid);
    await service.from('builtin_agents').insert({ id: 'bench', name: { en: 'Bench' } });
    const people = await Promise.all(
      ['uploader', 'bystander'].map(async (who) => {
        const email = `${who}-${randomUUID().slice(0, 8)}@example.test`;
        const created = await service.auth.admin.createUser({ email, password: 'bench-password', email_confirm: true });
        if (created.error) throw created.error;
        const c = newClient(publishableKey);
        const s = await c.auth.signInWithPassword({ email, password: 'bench-password' });
        if (s.error) throw s.error;
        return { client: c, email, token: s.data.session!.access_token };
      }),
    );
    const [uploader, bystander] = people;
    const draft = (await uploader.client.from('jobs').insert({ title: 'pressure', builtin_agent: 'bench' }).select().single()).data!;
    const body = bigBody();
    const scenario = async (withBodies: boolean) => {
      await sleep(500);
      const before = memory(pid);
      let running = true;
      let peakRss = before.rss;
      const health: Sent[] = [];
      const reads: Sent[] = [];
      const signIns: Sent[] = [];
      const sampler = (async () => {
        while (running) {
          peakRss = Math.max(peakRss, memory(pid).rss);
          await sleep(50);
        }
      })();
      const probe = (list: Sent[], once: () => Promise<Sent>) =>
        (async () => {
          while (running) {
            list.push(await once());
            await sleep(100);
          }
        })();
      const probes = [
        probe(health, () => get('/health')),
        probe(reads, () => get('/rest/v1/jobs?select=id&limit=1', { apikey: publishableKey, authorization: `Bearer ${bystander.token}` })),
        probe(signIns, () =>
          send('POST', '/auth/v1/token?grant_type=password', { apikey: publishableKey, 'content-type': 'application/json' }, (r) =>
            r.end(JSON.stringify({ email: bystander.email, password: 'bench-password' })),
          ),
        ),
      ];

      console.log(
        withBodies
          ? `[pressure] ${BIG_BODIES} bodies of ${BIG_BODY_BYTES >> 20} MiB and ${SLOW_UPLOADS} uploads over ${SLOW_SECONDS} s, in flight together`
          : `[pressure] ${SLOW_UPLOADS} uploads over ${SLOW_SECONDS} s of one user, in flight together`,
      );
      const t0 = performance.now();
      const uploads = Array.from({ length: SLOW_UPLOADS }, () => slowUpload(uploader.token, `${draft.id}/input/${randomUUID()}-slow.bin`));
      const bodies = Array.from({ length: withBodies ? BIG_BODIES : 0 }, () =>
        send('POST', '/rest/v1/jobs', { apikey: publishableKey, 'content-type': 'application/json' }, (r) => r.end(body)),
      );
      const bodyResults = await Promise.all(bodies);
      const uploadResults = await Promise.all(uploads);
      const elapsed = performance.now() - t0;
      running = false;
      await Promise.all([sampler, ...probes]);
      await sleep(1000);
      const after = memory(pid);

      const statuses = (list: Sent[]) => [...new Set(list.map((s) => s.status))].join('/');
      if (withBodies) {
        console.log(`[pressure]   big bodies: status ${statuses(bodyResults)}, answered after ${Math.max(...bodyResults.map((b) => b.ms)).toFixed(0)} ms at most`);
      }
      console.log(`[pressure]   slow uploads: status ${statuses(uploadResults)}; whole run ${(elapsed / 1000).toFixed(1)} s`);
      console.log(`[pressure]   server memory: ${before.rss.toFixed(0)} MiB before, ${peakRss.toFixed(0)} MiB at most, ${after.rss.toFixed(0)} MiB after`);
      console.log(`[pressure]   /health meanwhile: ${worst(health)}`);
      console.log(`[pressure]   another user's REST read meanwhile: ${worst(reads)}`);
      console.log(`[pressure]   another user's sign-in meanwhile: ${worst(signIns)}`);
    };
    if (!process.argv.includes('--realtime')) {
      await scenario(false);
      await scenario(true);
    }
    await realtimeAttack(pid, bystander.client);
  } finally {
    execFileSync(join(root, 'scripts', 'stack.sh'), ['down'], { env, stdio: 'inherit' });
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`[pressure] ${(err as Error).stack ?? err}`);
    process.exit(1);
  },
);
