// The demo worker process: keeps the online demo workers (or the ones named
// in CORVANE_WORKER_NAMES) registered and running jobs until it is stopped.
//
//   npx tsx worker/index.ts           run until SIGINT or SIGTERM
//   npx tsx worker/index.ts --once    run every queued job it may take, then exit
//
// Environment: CORVANE_BACKEND_URL, CORVANE_SERVICE_KEY (required),
// CORVANE_WORKER_STEP_MS (pause before each event, default 400),
// CORVANE_WORKER_POLL_MS (default 1000), CORVANE_WORKER_HEARTBEAT_MS
// (default 15000), CORVANE_WORKER_NAMES (comma-separated demo worker names).

import { SupabaseWorkerBackend } from './backend.ts';
import { backendEnv, serviceClient } from './client.ts';
import { DEMO_WORKERS, ONLINE_DEMO_WORKERS, type WorkerProfile } from './fleet.ts';
import { errorText } from './job.ts';
import { DEFAULT_RUNNER_OPTIONS, DemoWorker, type RunnerOptions } from './runner.ts';

function millis(name: string, fallback: number, min: number): number {
  const raw = process.env[name];
  if (raw === undefined || raw === '') return fallback;
  const value = Number(raw);
  if (!Number.isFinite(value) || value < min) throw new Error(`${name} must be a number of milliseconds >= ${min}`);
  return value;
}

function chosenProfiles(): WorkerProfile[] {
  const names = (process.env.CORVANE_WORKER_NAMES ?? '').split(',').map((n) => n.trim()).filter(Boolean);
  if (names.length === 0) return [...ONLINE_DEMO_WORKERS];
  return names.map((name) => {
    const profile = DEMO_WORKERS.find((w) => w.name === name);
    if (!profile) throw new Error(`unknown demo worker ${name} (known: ${DEMO_WORKERS.map((w) => w.name).join(', ')})`);
    return profile;
  });
}

async function main() {
  const once = process.argv.includes('--once');
  const options: Partial<RunnerOptions> = {
    stepDelayMs: millis('CORVANE_WORKER_STEP_MS', DEFAULT_RUNNER_OPTIONS.stepDelayMs, 0),
    pollMs: millis('CORVANE_WORKER_POLL_MS', DEFAULT_RUNNER_OPTIONS.pollMs, 50),
    heartbeatMs: millis('CORVANE_WORKER_HEARTBEAT_MS', DEFAULT_RUNNER_OPTIONS.heartbeatMs, 100),
  };
  const backend = new SupabaseWorkerBackend(serviceClient(backendEnv()));
  const workers = chosenProfiles().map((profile) => new DemoWorker(backend, profile, options));

  if (once) {
    for (const worker of workers) await worker.register();
    // Each worker takes what it may until nothing is left for any of them.
    let busy = true;
    while (busy) {
      const results = await Promise.all(workers.map((w) => w.runOnce()));
      busy = results.some(Boolean);
    }
    for (const worker of workers) await worker.heartbeat();
    return;
  }

  await Promise.all(workers.map((w) => w.start()));
  console.log(`[worker] running ${workers.map((w) => w.profile.name).join(', ')}`);
  let stopping = false;
  const stop = async (signal: string) => {
    if (stopping) return;
    stopping = true;
    console.log(`[worker] ${signal}: stopping`);
    await Promise.all(workers.map((w) => w.stop()));
    process.exit(0);
  };
  process.on('SIGINT', () => void stop('SIGINT'));
  process.on('SIGTERM', () => void stop('SIGTERM'));
}

main().catch((e) => {
  console.error(`[worker] ${errorText(e)}`);
  process.exit(1);
});
