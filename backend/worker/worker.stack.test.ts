// The demo worker against a live stack: jobs created and followed the way the
// web client does it (as their owner, through REST, storage and realtime),
// run by workers that talk to the backend with the service role.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import type { SupabaseClient } from '@supabase/supabase-js';
import { unzipSync } from 'fflate';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import DxfParser from 'dxf-viewer/src/parser/DxfParser.js';
import { createAsUser, type DemoJob } from '../seed/jobs.ts';
import { SupabaseWorkerBackend } from './backend.ts';
import { DEMO_WORKERS } from './fleet.ts';
import { TooLargeError, withWorkspace } from './inputs.ts';
import { sampleDrawing } from './outputs.ts';
import { DemoWorker } from './runner.ts';
import { service, stackConfigured, testProfile, testUser, waitFor } from './stack-testing.ts';
import type { ArtifactRow, JobRow } from './types.ts';

type Occt = { ReadStepFile(data: Uint8Array, params: object | null): { success: boolean; meshes: unknown[] } };

const FAST = { stepDelayMs: 15, pollMs: 50, heartbeatMs: 500, log: () => undefined };

describe.runIf(stackConfigured)('demo worker on a live stack', () => {
  let user: Awaited<ReturnType<typeof testUser>>;
  let backend: SupabaseWorkerBackend;
  const started: DemoWorker[] = [];

  const worker = async (profile = testProfile('w')) => {
    const w = new DemoWorker(backend, profile, FAST);
    await w.start();
    started.push(w);
    return w;
  };

  const agentJob = (title: string, fields: Partial<DemoJob> = {}): DemoJob => ({
    title,
    builtin_agent: 'ostrevan',
    options: { locale: 'en', effort: 'high' },
    inputs: [{ name: 'bracket-a.dxf', bytes: sampleDrawing('bracket-a.dxf') }],
    then: 'queue',
    ...fields,
  });

  const read = async (db: SupabaseClient, id: string) => {
    const job = await db.from('jobs').select('*').eq('id', id).single();
    const events = await db.from('job_events').select('*').eq('job_id', id).order('id', { ascending: true }).limit(2000);
    const artifacts = await db.from('job_artifacts').select('*').eq('job_id', id).order('created_at', { ascending: true });
    expect(job.error ?? events.error ?? artifacts.error).toBeNull();
    return {
      job: job.data as JobRow,
      events: events.data as Array<{ id: number; kind: string; message: string | null; payload: Record<string, unknown> | null }>,
      artifacts: artifacts.data as ArtifactRow[],
    };
  };

  const finished = (db: SupabaseClient, id: string, timeoutMs = 30_000) =>
    waitFor(`job ${id} to finish`, async () => {
      const { data } = await db.from('jobs').select('*').eq('id', id).single();
      return data && ['succeeded', 'failed', 'cancelled'].includes(data.status) ? (data as JobRow) : null;
    }, timeoutMs);

  beforeAll(async () => {
    backend = new SupabaseWorkerBackend(service());
    // This stack is the suite's own: nothing queued before (the seed's demo job) may reach the test workers.
    const cleared = await service().from('jobs').update({ status: 'cancelled' }).eq('status', 'queued');
    expect(cleared.error).toBeNull();
    user = await testUser('worker-test');
  });

  // Each test has only its own workers running.
  afterEach(async () => {
    await Promise.all(started.splice(0).map((w) => w.stop()));
  });

  it('runs a submitted job through claimed, running and succeeded; the owner sees events live and opens every output', async () => {
    const w = await worker();
    // Follow the job the way the job page does: a channel for its new events and artifacts.
    const job = await createAsUser(user.db, { ...agentJob('Live bracket'), then: 'draft' });
    const live: number[] = [];
    const liveArtifacts: string[] = [];
    const channel = user.db
      .channel(`corvane:job:${job.id}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'job_events', filter: `job_id=eq.${job.id}` }, (m) =>
        live.push((m.new as { id: number }).id),
      )
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'job_artifacts', filter: `job_id=eq.${job.id}` }, (m) =>
        liveArtifacts.push((m.new as { id: string }).id),
      );
    await new Promise<void>((resolve, reject) =>
      channel.subscribe((status) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(new Error(status));
      }),
    );
    const submitted = await user.db.rpc('submit_job', { p_job_id: job.id }).single();
    expect(submitted.error).toBeNull();

    const done = await finished(user.db, job.id);
    // The worker writes the last status event just after the job's row.
    const { events, artifacts } = await waitFor('the last status event', async () => {
      const r = await read(user.db, job.id);
      return r.events.some((e) => e.kind === 'status' && e.message === 'succeeded') ? r : null;
    });
    expect(done).toMatchObject({ status: 'succeeded', worker_id: w.profile.id, error: null });
    expect(done.result_summary).toContain('bracket-a');
    expect(Date.parse(done.started_at!)).toBeLessThanOrEqual(Date.parse(done.finished_at!));
    expect(events.filter((e) => e.kind === 'status').map((e) => e.message)).toEqual(['claimed', 'running', 'succeeded']);
    expect(new Set(events.map((e) => e.kind)).size).toBe(9);

    // Realtime delivered every event and artifact the owner can read.
    await waitFor('live events', async () => live.length >= events.length);
    expect(live).toEqual(events.map((e) => e.id));
    // (the input's row was written before the channel opened)
    const outputs = artifacts.filter((a) => a.kind === 'output');
    await waitFor('live artifacts', async () => liveArtifacts.length >= outputs.length);
    expect(liveArtifacts).toEqual(outputs.map((a) => a.id));
    await user.db.removeChannel(channel);

    // The owner downloads each output, and each opens in the library its viewer uses.
    const occt = await (createRequire(import.meta.url)('occt-import-js') as () => Promise<Occt>)();
    expect(outputs.map((o) => o.name)).toEqual(['models/bracket-a.step', 'drawings/bracket-a-check.dxf', 'report.md', 'bracket-a-package.zip']);
    for (const o of outputs) {
      expect(o.storage_path.startsWith(`${job.id}/output/`)).toBe(true);
      const { data, error } = await user.db.storage.from('job-artifacts').download(o.storage_path);
      expect(error).toBeNull();
      const bytes = new Uint8Array(await data!.arrayBuffer());
      expect(bytes.byteLength).toBe(o.size_bytes);
      if (o.name.endsWith('.step')) expect(occt.ReadStepFile(bytes, null).meshes).toHaveLength(2);
      if (o.name.endsWith('.dxf')) expect(new DxfParser().parseSync(new TextDecoder().decode(bytes)).entities.length).toBeGreaterThan(50);
      if (o.name.endsWith('.zip')) expect(Object.keys(unzipSync(bytes))).toContain('models/bracket-a.step');
      if (o.name.endsWith('.md')) expect(new TextDecoder().decode(bytes)).toMatch(/^# Report: Live bracket/);
    }

    // The worker reported itself busy with the job, then idle; the user sees it on the workers list.
    const row = await user.db.from('workers').select('*').eq('id', w.profile.id).single();
    expect(row.data).toMatchObject({ status: 'idle', current_job_id: null, name: w.profile.name });
    expect(Date.now() - Date.parse(row.data.last_heartbeat_at)).toBeLessThan(10_000);
    expect(row.data.engine_status['claude-code'].subscription.kind).toBe('pro');
  });

  it('fails a job marked [fail] with its error and a coded error event', async () => {
    await worker();
    const job = await createAsUser(user.db, agentJob('Cover [fail]'));
    const done = await finished(user.db, job.id);
    const { events, artifacts } = await read(user.db, job.id);
    expect(done.status).toBe('failed');
    expect(done.error).toMatch(/1800s time limit/);
    expect(done.finished_at).not.toBeNull();
    expect(events.filter((e) => e.kind === 'error' && e.payload?.code).at(-1)!.payload).toEqual({ code: 'timed_out', seconds: 1800 });
    expect(events.at(-1)).toMatchObject({ kind: 'status', message: 'failed' });
    expect(artifacts.filter((a) => a.kind === 'output')).toEqual([]);
  });

  it('stops at once when the owner cancels mid-run, and changes the job no more', async () => {
    const w = await worker();
    const job = await createAsUser(user.db, agentJob('Cancel me'));
    await waitFor('the first tool call', async () => {
      const { data } = await user.db.from('job_events').select('id').eq('job_id', job.id).eq('kind', 'tool_call');
      return (data ?? []).length > 0;
    });
    const cancelled = await user.db.rpc('cancel_job', { p_job_id: job.id }).single();
    expect(cancelled.error).toBeNull();
    const atCancel = cancelled.data as JobRow;
    expect(atCancel.status).toBe('cancelled');

    await waitFor('the worker to let go', async () => {
      const { data } = await user.db.from('workers').select('current_job_id').eq('id', w.profile.id).single();
      return data?.current_job_id === null;
    });
    await new Promise((r) => setTimeout(r, 500));
    const { job: after, events, artifacts } = await read(user.db, job.id);
    expect(after).toEqual(atCancel);
    expect(artifacts.filter((a) => a.kind === 'output')).toEqual([]);
    expect(events.slice(-2).map((e) => [e.kind, e.payload?.code ?? e.message])).toEqual([
      ['status', 'cancelled'],
      ['log', 'workspace_removed'],
    ]);
    expect(events.some((e) => e.kind === 'agent_message')).toBe(false);
  });

  it('honours the named worker, the engine and the agent', async () => {
    // w1: claude-code logged in, codex logged out; only ostrevan.
    const w1 = await worker(
      testProfile('w1', {
        engines: ['claude-code', 'codex'],
        engineSetup: {
          'claude-code': { subscription: { kind: 'pro', label: 'Pro' }, limits: [], efforts: [], effort_default: null },
          codex: { subscription: { kind: 'none', label: '' }, limits: [], efforts: [], effort_default: null },
        },
        capabilities: { os: 'linux', arch: 'x86_64', builtin_agents: ['ostrevan'] },
      }),
    );
    // w2: codex logged in; ostrevan and quillon.
    const w2 = await worker(
      testProfile('w2', {
        engines: ['codex'],
        engineSetup: { codex: { subscription: { kind: 'plus', label: 'Plus' }, limits: [], efforts: [], effort_default: null } },
        capabilities: { os: 'macos', arch: 'aarch64', builtin_agents: ['ostrevan', 'quillon'] },
      }),
    );
    const cases: Array<[string, Partial<DemoJob>, DemoWorker]> = [
      ['named worker', { target_worker_id: w2.profile.id }, w2],
      ['engine logged out on w1', { engine: 'codex' }, w2],
      ['engine only on w1', { engine: 'claude-code' }, w1],
      ['agent only on w2', { builtin_agent: 'quillon', inputs: [{ name: 'notes.md', bytes: new TextEncoder().encode('# x') }] }, w2],
      ['named worker and its engine', { target_worker_id: w1.profile.id, engine: 'claude-code' }, w1],
    ];
    const jobs = await Promise.all(cases.map(([title, fields]) => createAsUser(user.db, agentJob(title, fields))));
    const done = await Promise.all(jobs.map((j) => finished(user.db, j.id, 60_000)));
    expect(done.map((j) => [j.title, j.status, j.worker_id])).toEqual(cases.map(([title, , w]) => [title, 'succeeded', w.profile.id]));
  });

  it("claims another user's job behind 300 queued jobs that it cannot run", async () => {
    const w = await worker();
    // The flood, ahead in the queue: meant for another worker, for an agent or
    // an engine this worker lacks.
    const flooder = await testUser('flooder');
    const kinds = [{ target_worker_id: DEMO_WORKERS[2].id }, { builtin_agent: 'sablo' }, { engine: 'opencode' }];
    const rows = Array.from({ length: 300 }, (_, i) => ({ title: `flood ${i}`, builtin_agent: 'ostrevan', priority: 1, ...kinds[i % kinds.length] }));
    const inserted = await flooder.db.from('jobs').insert(rows);
    expect(inserted.error).toBeNull();
    const queued = await service().from('jobs').update({ status: 'queued' }).eq('owner_id', flooder.id).select('id');
    expect(queued.error).toBeNull();
    expect(queued.data).toHaveLength(300);
    try {
      const job = await createAsUser(user.db, agentJob('Behind the flood'));
      const done = await finished(user.db, job.id);
      expect(done).toMatchObject({ status: 'succeeded', worker_id: w.profile.id });
      const flood = await service().from('jobs').select('status').eq('owner_id', flooder.id).neq('status', 'queued');
      expect(flood.data).toEqual([]);
    } finally {
      await service().from('jobs').update({ status: 'cancelled' }).eq('owner_id', flooder.id);
    }
  });

  it('never lets two workers claim the same job', async () => {
    // Bare claims racing on one queued job at a time.
    const racers = [testProfile('r1'), testProfile('r2'), testProfile('r3')].map((p) => new DemoWorker(backend, p, FAST));
    for (const r of racers) await r.register();
    for (let round = 0; round < 5; round++) {
      const job = await createAsUser(user.db, agentJob(`race ${round}`));
      const claims = await Promise.all(racers.map((r) => r.claimNext()));
      const winners = claims.filter((c) => c !== null);
      expect(winners).toHaveLength(1);
      expect(winners[0]!.job.id).toBe(job.id);
      await service().from('jobs').update({ status: 'cancelled' }).eq('id', job.id);
    }

    // Whole workers working off a queue together.
    const pool = await Promise.all([worker(), worker(), worker()]);
    const jobs = await Promise.all(Array.from({ length: 8 }, (_, i) => createAsUser(user.db, agentJob(`pool ${i}`))));
    const done = await Promise.all(jobs.map((j) => finished(user.db, j.id, 90_000)));
    expect(done.every((j) => j.status === 'succeeded')).toBe(true);
    const ids = new Set(pool.map((w) => w.profile.id));
    for (const j of done) {
      expect(ids.has(j.worker_id!)).toBe(true);
      const { events } = await read(user.db, j.id);
      expect(events.filter((e) => e.kind === 'status').map((e) => e.message)).toEqual(['claimed', 'running', 'succeeded']);
    }
  });

  it('fetches an object by its exact name (a `?`, `#` or `\\` in a path is never read as URL syntax) and no more of it than allowed', async () => {
    const job = await createAsUser(user.db, { ...agentJob('Literal names'), then: 'draft' });
    const real = `${job.id}/output/${crypto.randomUUID()}-a.txt`;
    await backend.upload(real, new TextEncoder().encode('the real one'), 'text/plain');
    await withWorkspace(async (dir) => {
      let n = 0;
      const fetch = async (path: string) => {
        const file = join(dir, String(n++));
        await backend.downloadTo(path, file, 1024);
        return readFileSync(file, 'utf8');
      };
      expect(await fetch(real)).toBe('the real one');
      for (const tail of ['?download=1', '#x', '%3Fx']) {
        await expect(fetch(`${real}${tail}`)).rejects.toThrow(/not found/i);
      }
      await expect(fetch(`${job.id}/output/..\\..\\${job.id}\\output\\x`)).rejects.toThrow();
      // An object larger than the download may take is cut off there.
      await expect(backend.downloadTo(real, join(dir, 'short'), 5)).rejects.toBeInstanceOf(TooLargeError);
    });
  });

  it('reports offline when stopped, failing the job in hand', async () => {
    const w = new DemoWorker(backend, testProfile('stopper'), { ...FAST, stepDelayMs: 200 });
    await w.start();
    const job = await createAsUser(user.db, agentJob('Interrupted'));
    await waitFor('the job to run', async () => {
      const { data } = await user.db.from('jobs').select('status').eq('id', job.id).single();
      return data?.status === 'running';
    });
    await w.stop();
    const { job: after } = await read(user.db, job.id);
    expect(after).toMatchObject({ status: 'failed', error: 'The worker was stopped while the job ran.' });
    const row = await user.db.from('workers').select('status,current_job_id').eq('id', w.profile.id).single();
    expect(row.data).toEqual({ status: 'offline', current_job_id: null });
  });

  it('runs as the process the stack starts: --once, and until SIGTERM', async () => {
    const atlas = DEMO_WORKERS[0];
    const env = { ...process.env, CORVANE_WORKER_NAMES: atlas.name, CORVANE_WORKER_STEP_MS: '10', CORVANE_WORKER_POLL_MS: '100' };
    const backendDir = new URL('..', import.meta.url).pathname;
    const start = (...args: string[]) =>
      spawn(process.execPath, ['--import', 'tsx', 'worker/index.ts', ...args], { cwd: backendDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const exited = (child: ReturnType<typeof start>) =>
      new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)));

    const first = await createAsUser(user.db, agentJob('Once', { target_worker_id: atlas.id }));
    expect(await exited(start('--once'))).toBe(0);
    expect((await read(user.db, first.id)).job).toMatchObject({ status: 'succeeded', worker_id: atlas.id });

    const child = start();
    let output = '';
    child.stdout!.on('data', (d) => (output += d));
    const second = await createAsUser(user.db, agentJob('Long-running', { target_worker_id: atlas.id }));
    expect((await finished(user.db, second.id)).status).toBe('succeeded');
    const code = exited(child);
    child.kill('SIGTERM');
    expect(await code).toBe(0);
    expect(output).toContain('running atlas-01');
    const row = await user.db.from('workers').select('status,current_job_id').eq('id', atlas.id).single();
    expect(row.data).toEqual({ status: 'offline', current_job_id: null });
  });
});
