// Benchmark of the demo worker's memory (a script, not a test): jobs with ten
// 50 MiB inputs, each run by a fresh demo worker process: a review of random
// bytes (nothing in them compresses) and a conversion of DXF drawings (text
// that compresses well, read line by line). Reports per job the worker's peak
// resident memory while it runs the job, its resident memory once the job has
// ended, and how long the job took.
//
// Brings up a stack of its own (fresh database with the demo data, no demo
// worker) on CORVANE_PORT / CORVANE_PG_PORT (default 54431 / 54432), talks to
// 127.0.0.1 only, and stops the stack and the worker at the end.
//
//   cd backend && node --import tsx bench/worker-inputs.ts
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { DEFAULT_PUBLISHABLE_KEY } from '../server/settings.ts';
import { DEMO_WORKERS } from '../worker/fleet.ts';

const INPUTS = 10;
const INPUT_BYTES = 50 * 1024 * 1024;
const JOB_DEADLINE_MS = 10 * 60_000;

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const backendDir = join(root, 'backend');
const port = Number(process.env.CORVANE_PORT || 54431);
const pgPort = Number(process.env.CORVANE_PG_PORT || port + 1);
const state = join(root, '.state', `bench-worker-inputs-${port}`);
const env = { ...process.env, CORVANE_STATE: state, CORVANE_PORT: String(port), CORVANE_PG_PORT: String(pgPort), CORVANE_FRESH: '1', CORVANE_WORKER: '0' };
const base = `http://127.0.0.1:${port}`;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const mib = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(0)} MiB`;

function newClient(key: string): SupabaseClient {
  return createClient(base, key, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket as never } });
}

/** Resident memory of a process in bytes: now and the peak since it started (null once it has ended). */
function memory(pid: number): { rss: number; peak: number } | null {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN) * 1024;
    return { rss: kib('VmRSS'), peak: kib('VmHWM') };
  } catch {
    return null;
  }
}

function must(answer: { data: unknown; error: { message: string } | null }, what: string): unknown {
  if (answer.error) throw new Error(`${what}: ${answer.error.message}`);
  return answer.data;
}

interface Scenario {
  what: string;
  agent: string;
  extension: string;
  input: (size: number) => Uint8Array;
}

/** ASCII DXF text of about `size` bytes: one entities section of lines. */
function dxfText(size: number): Uint8Array {
  const line = '0\nLINE\n8\n0\n10\n1.0\n20\n2.0\n11\n3.0\n21\n4.0\n';
  const head = '0\nSECTION\n2\nENTITIES\n';
  const tail = '0\nENDSEC\n0\nEOF\n';
  return new TextEncoder().encode(head + line.repeat(Math.floor((size - head.length - tail.length) / line.length)) + tail);
}

const SCENARIOS: Scenario[] = [
  { what: 'review of random bytes', agent: 'quillon', extension: 'step', input: (size) => randomBytes(size) },
  { what: 'conversion of DXF drawings', agent: 'ostrevan', extension: 'dxf', input: dxfText },
];

async function runScenario(scenario: Scenario, service: SupabaseClient, user: SupabaseClient, serviceKey: string, started: (w: ChildProcess) => void) {
  const atlas = DEMO_WORKERS[0];
  const job = must(
    await user.from('jobs').insert({ title: scenario.what, builtin_agent: scenario.agent, target_worker_id: atlas.id, options: { locale: 'en' } }).select().single(),
    'create job',
  ) as { id: string };
  for (let i = 0; i < INPUTS; i++) {
    const name = `input-${i}.${scenario.extension}`;
    const path = `${job.id}/input/${randomUUID()}-${name}`;
    const bytes = scenario.input(INPUT_BYTES);
    must(await user.storage.from('job-artifacts').upload(path, bytes, { contentType: 'application/octet-stream' }), `upload ${i}`);
    must(await user.from('job_artifacts').insert({ job_id: job.id, kind: 'input', name, storage_path: path, size_bytes: bytes.byteLength }), `record input ${i}`);
  }
  must(await user.rpc('submit_job', { p_job_id: job.id }).single(), 'submit');

  const began = Date.now();
  const worker = spawn(process.execPath, ['--import', 'tsx', 'worker/index.ts'], {
    cwd: backendDir,
    env: {
      ...process.env,
      CORVANE_BACKEND_URL: base,
      CORVANE_SERVICE_KEY: serviceKey,
      CORVANE_WORKER_NAMES: atlas.name,
      CORVANE_WORKER_STEP_MS: '0',
      CORVANE_WORKER_POLL_MS: '100',
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  started(worker);
  const pid = worker.pid!;
  let peak = 0;
  let status = 'queued';
  while (Date.now() - began < JOB_DEADLINE_MS) {
    const m = memory(pid);
    if (!m) throw new Error('the worker ended early');
    peak = Math.max(peak, m.peak);
    const row = must(await service.from('jobs').select('status,error').eq('id', job.id).single(), 'read job') as { status: string; error: string | null };
    status = row.status;
    if (['succeeded', 'failed', 'cancelled'].includes(status)) {
      if (row.error) console.log(`job error: ${row.error}`);
      break;
    }
    await sleep(25);
  }
  const took = Date.now() - began;
  // What the worker still holds once the job is over (after a moment to settle).
  await sleep(3000);
  const after = memory(pid);
  peak = Math.max(peak, after?.peak ?? 0);
  const exited = new Promise((r) => worker.once('exit', r));
  worker.kill('SIGTERM');
  await Promise.race([exited, sleep(10_000)]);
  console.log(`${scenario.what}: ${INPUTS} inputs of ${mib(INPUT_BYTES)}, ${status} in ${(took / 1000).toFixed(1)} s`);
  console.log(`  worker peak resident memory: ${mib(peak)}`);
  console.log(`  worker resident memory after the job: ${after ? mib(after.rss) : 'n/a'}`);
}

async function main() {
  execFileSync(join(root, 'scripts', 'stack.sh'), ['up'], { env, stdio: 'inherit' });
  const settings = JSON.parse(readFileSync(join(state, 'settings.json'), 'utf8'));
  const service = newClient(settings.service_key);
  const workers: ChildProcess[] = [];
  try {
    // Only the benchmark's job is queued.
    must(await service.from('jobs').update({ status: 'cancelled' }).eq('status', 'queued').select('id'), 'clear the queue');
    const email = `bench-${randomUUID().slice(0, 8)}@example.test`;
    must(await service.auth.admin.createUser({ email, password: 'bench-password', email_confirm: true }), 'create user');
    const user = newClient(DEFAULT_PUBLISHABLE_KEY);
    must(await user.auth.signInWithPassword({ email, password: 'bench-password' }), 'sign in');

    for (const scenario of SCENARIOS) await runScenario(scenario, service, user, settings.service_key, (w) => workers.push(w));
  } finally {
    for (const worker of workers.filter((w) => w.exitCode === null && w.signalCode === null)) {
      const exited = new Promise((r) => worker.once('exit', r));
      worker.kill('SIGTERM');
      await Promise.race([exited, sleep(10_000)]);
    }
    execFileSync(join(root, 'scripts', 'stack.sh'), ['down'], { env, stdio: 'inherit' });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
