// Benchmark of the local backend under hostile load (a script, not a test):
// five anonymous 32 MiB JSON bodies posted to /rest/v1/jobs and 40 slow
// uploads of one user in flight at once. Reports the server's resident memory
// (peak and after), the worst /health latency, and the worst latency of a REST
// read and a sign-in by another user meanwhile.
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
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';

const BIG_BODIES = 5;
const BIG_BODY_BYTES = 32 * 1024 * 1024;
const SLOW_UPLOADS = 40;
const SLOW_SECONDS = 15;
const SLOW_CHUNK = 1024;
const SLOW_EVERY_MS = 250;
const REQUEST_DEADLINE_MS = 90_000;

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
    await scenario(false);
    await scenario(true);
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
