import { existsSync } from 'node:fs';
import { dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { unzipSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { FakeBackend, type StoredEvent } from './fake-backend.ts';
import { DEMO_WORKERS, type WorkerProfile } from './fleet.ts';
import { JobFailure } from './job.ts';
import { sampleDrawing } from './outputs.ts';
import { DemoWorker } from './runner.ts';
import type { JobRow } from './types.ts';

const atlas = DEMO_WORKERS[0];
const birch = DEMO_WORKERS[1];
const quiet = { stepDelayMs: 0, pollMs: 5, log: () => undefined };

/** The placeholder keys each known code's text uses. */
const CODE_KEYS: Record<string, string[]> = {
  inputs_downloaded: ['count', 'files'],
  outputs_uploaded: ['count'],
  agent_started: ['agent'],
  permission: ['outcome', 'tool'],
  timed_out: ['seconds'],
  output_too_large: ['name'],
  drawings_found: ['count', 'files'],
  effort_set: ['effort'],
  effort_unsupported: ['effort'],
  models_ready: ['count', 'files'],
  freecad_starting: [],
  freecad_started: [],
  freecad_cleaned: ['count'],
  workspace_removed: [],
  step_tool: ['tool'],
  step_read: [],
  step_write: [],
  step_compute: [],
  step_work: [],
  no_dxf_inputs: [],
  no_step_output: [],
  freecad_unavailable: [],
  archive_unreadable: ['name'],
};

async function runOne(
  backend: FakeBackend,
  fields: Partial<JobRow> & { title: string },
  inputs: Array<[string, Uint8Array]> = [['bracket-a.dxf', sampleDrawing('bracket-a.dxf')]],
  profile: WorkerProfile = atlas,
) {
  const job = backend.addJob(fields);
  for (const [name, bytes] of inputs) backend.addInput(job.id, name, bytes);
  const worker = new DemoWorker(backend, profile, quiet);
  await worker.register();
  expect(await worker.runOnce()).toBe(true);
  return { job: backend.jobs.get(job.id)!, events: backend.eventsOf(job.id), worker };
}

const statuses = (events: StoredEvent[]) => events.filter((e) => e.kind === 'status').map((e) => e.message);
const codes = (events: StoredEvent[]) => events.map((e) => e.payload?.code).filter((c): c is string => typeof c === 'string');

describe('a job played through', () => {
  it('goes claimed, running, succeeded with events of every kind, outputs and a result', async () => {
    const backend = new FakeBackend();
    const { job, events } = await runOne(backend, { title: 'Bracket', options: { locale: 'en', effort: 'xhigh' } }, [
      ['bracket-a.dxf', sampleDrawing('bracket-a.dxf')],
      ['more.zip', zipSync({ 'set/flange-b.dxf': sampleDrawing('flange-b.dxf'), 'set/readme.txt': new Uint8Array([65]) })],
    ]);

    expect(statuses(events)).toEqual(['claimed', 'running', 'succeeded']);
    expect(events[0].message).toBe('claimed');
    expect(events.at(-1)!.message).toBe('succeeded');
    expect(job).toMatchObject({ status: 'succeeded', worker_id: atlas.id, error: null });
    expect(Date.parse(job.finished_at!)).toBeGreaterThanOrEqual(Date.parse(job.started_at!));
    expect(job.result_summary).toMatch(/\[.+\]\(https:\/\/.+\)/); // a link

    expect(new Set(events.map((e) => e.kind))).toEqual(
      new Set(['status', 'progress', 'agent_message', 'agent_thought', 'plan', 'error', 'tool_call', 'tool_result', 'log']),
    );

    // Every result follows its call; one of them failed; inputs and outputs come as text and as JSON.
    const calls = events.filter((e) => e.kind === 'tool_call');
    const results = events.filter((e) => e.kind === 'tool_result');
    expect(results).toHaveLength(calls.length);
    for (const r of results) {
      const call = calls.find((c) => c.payload!.tool_call_id === r.payload!.tool_call_id)!;
      expect(call.id).toBeLessThan(r.id);
      expect(typeof call.payload!.tool_kind).toBe('string');
    }
    expect(results.filter((r) => r.payload!.status === 'failed')).toHaveLength(1);
    expect(new Set(calls.map((c) => typeof c.payload!.input))).toEqual(new Set(['string', 'object']));
    expect(new Set(results.map((r) => typeof r.payload!.output))).toEqual(new Set(['string', 'object']));

    // Coded events carry their placeholders; files are one ", "-joined text.
    for (const e of events.filter((e) => typeof e.payload?.code === 'string')) {
      const code = e.payload!.code as string;
      expect(CODE_KEYS[code], code).toBeDefined();
      for (const key of CODE_KEYS[code]) expect(e.payload, `${code}.${key}`).toHaveProperty(key);
    }
    const downloaded = events.find((e) => e.payload?.code === 'inputs_downloaded')!;
    expect(downloaded.payload).toMatchObject({ count: 2, files: 'bracket-a.dxf, more.zip' });
    expect(events.find((e) => e.payload?.code === 'drawings_found')!.payload).toMatchObject({
      count: 2,
      files: 'bracket-a.dxf, more.zip/flange-b.dxf',
    });
    expect(events.find((e) => e.payload?.code === 'effort_set')!.payload!.effort).toBe('xhigh');
    expect(codes(events)).toEqual(expect.arrayContaining(['permission', 'models_ready', 'outputs_uploaded', 'workspace_removed']));

    // Outputs: object first, then its row; names keep folders, object names keep the extension last.
    const outputs = backend.outputsOf(job.id);
    expect(outputs.map((o) => o.name)).toEqual([
      'models/bracket-a.step',
      'drawings/bracket-a-check.dxf',
      'models/flange-b.step',
      'drawings/flange-b-check.dxf',
      'report.md',
      'bracket-a-package.zip',
    ]);
    for (const o of outputs) {
      expect(o.storage_path).toMatch(new RegExp(`^${job.id}/output/[0-9a-f-]{36}-[A-Za-z0-9._-]+$`));
      expect(o.storage_path.split('.').pop()).toBe(o.name.split('.').pop());
      expect(backend.objects.get(o.storage_path)!.bytes.byteLength).toBe(o.size_bytes);
    }
    const zip = unzipSync(backend.objects.get(outputs.at(-1)!.storage_path)!.bytes);
    expect(Object.keys(zip)).toEqual(expect.arrayContaining(['report.md', 'models/bracket-a.step', 'source/bracket-a.dxf', 'notes/parameters.json']));
    expect(events.find((e) => e.payload?.code === 'outputs_uploaded')!.payload!.count).toBe(6);

    // The worker is free again.
    expect(backend.workers.get(atlas.id)).toMatchObject({ status: 'idle', current_job_id: null });
  });

  it.each(['en', 'zh-CN'])('writes in the report language (%s), with one short and one long thought', async (locale) => {
    const backend = new FakeBackend();
    const { events, job } = await runOne(backend, { title: 'Bracket', options: { locale } });
    const thoughts = events.filter((e) => e.kind === 'agent_thought').map((e) => e.message!);
    expect(Math.min(...thoughts.map((t) => t.length))).toBeLessThanOrEqual(280);
    expect(Math.max(...thoughts.map((t) => t.length))).toBeGreaterThan(280);
    const reply = events.find((e) => e.kind === 'agent_message')!.message!;
    expect(/[\u4e00-\u9fff]/.test(reply)).toBe(locale === 'zh-CN');
    // Markdown with a table, code and inline HTML that the client must show as text.
    expect(reply).toMatch(/^\|.+\|$/m);
    expect(reply).toContain('```python');
    expect(reply).toContain('<kbd>F5</kbd>');
    expect(job.result_summary).toBe(reply);
  });

  it('reviews inputs with the other agents and custom jobs', async () => {
    const backend = new FakeBackend();
    const custom = await runOne(backend, { title: 'Check the bolts', builtin_agent: null, instructions: 'Review **all** holes.' }, [], birch);
    expect(custom.job.status).toBe('succeeded');
    expect(statuses(custom.events)).toEqual(['claimed', 'running', 'succeeded']);
    expect(backend.outputsOf(custom.job.id).map((o) => o.name.split('.').pop())).toEqual(['step', 'dxf', 'md', 'zip']);
    // birch's first engine, codex, offers levels; opencode has none.
    const opencode = await runOne(backend, { title: 'Review', builtin_agent: 'quillon', engine: 'opencode', options: { effort: 'high' } }, [
      ['notes.md', new TextEncoder().encode('# Notes')],
    ], birch);
    expect(opencode.events.find((e) => e.payload?.code === 'effort_unsupported')!.payload!.effort).toBe('high');
  });

  it('never echoes an effort that is not a plain id', async () => {
    const backend = new FakeBackend();
    const hostile = '<script>alert(1)</script>';
    const { events } = await runOne(backend, { title: 'Bracket', options: { effort: hostile } });
    expect(JSON.stringify(events)).not.toContain('script');
    expect(events.find((e) => e.payload?.code === 'effort_set')!.payload!.effort).toBe('high');
  });
});

describe('failures', () => {
  const zipOfText = zipSync({ 'a.txt': new TextEncoder().encode('no drawings here') });
  it.each([
    ['[fail] in the title: time limit', 'Bracket [fail]', [['a.dxf', sampleDrawing('a.dxf')]], 'timed_out', { seconds: 1800 }],
    ['[FAIL:freecad]', 'Bracket [FAIL:freecad]', [['a.dxf', sampleDrawing('a.dxf')]], 'freecad_unavailable', {}],
    ['[fail:no-step]', '[fail:no-step] Bracket', [['a.dxf', sampleDrawing('a.dxf')]], 'no_step_output', {}],
    ['no drawing among the inputs', 'Bracket', [['set.zip', zipOfText]], 'no_dxf_inputs', {}],
    ['a broken archive', 'Bracket', [['set.zip', new Uint8Array([80, 75, 3, 4, 1, 2, 3])]], 'archive_unreadable', { name: 'set.zip' }],
  ] as const)('%s', async (_, title, inputs, code, fields) => {
    const backend = new FakeBackend();
    const { job, events } = await runOne(backend, { title, options: { locale: 'en' } }, inputs.map(([n, b]) => [n, b]));
    expect(job.status).toBe('failed');
    expect(job.error).toBeTruthy();
    expect(job.finished_at).not.toBeNull();
    expect(job.result_summary).toBeNull();
    expect(statuses(events)).toEqual(['claimed', 'running', 'failed']);
    const errors = events.filter((e) => e.kind === 'error' && typeof e.payload?.code === 'string');
    expect(errors.at(-1)!.payload).toEqual({ code, ...fields });
    expect(backend.outputsOf(job.id)).toEqual([]);
  });

  it('fails the job with the error text when something breaks underneath', async () => {
    const backend = new FakeBackend();
    const broken = () => async () => {
      throw new Error('disk full');
    };
    const job = backend.addJob({ title: 'Bracket', options: { locale: 'en' } });
    const worker = new DemoWorker(backend, atlas, { ...quiet, playbookFor: broken });
    await worker.register();
    await worker.runOnce();
    expect(backend.jobs.get(job.id)).toMatchObject({ status: 'failed', error: 'The worker hit an error: disk full' });
    expect(statuses(backend.eventsOf(job.id)).at(-1)).toBe('failed');
  });

  it('skips an output over 50 MiB with a coded event and keeps the rest', async () => {
    const backend = new FakeBackend();
    const big = () => async (ctx: Parameters<ReturnType<typeof import('./playbooks.ts').playbookFor>>[0]) => {
      await ctx.publish([
        { name: 'logs/huge.bin', bytes: new Uint8Array(50 * 1024 * 1024 + 1) },
        { name: 'ok.md', bytes: new TextEncoder().encode('# ok') },
      ]);
      return { summary: 'done' };
    };
    const job = backend.addJob({ title: 'Big' });
    const worker = new DemoWorker(backend, atlas, { ...quiet, playbookFor: big });
    await worker.register();
    await worker.runOnce();
    const events = backend.eventsOf(job.id);
    expect(events.find((e) => e.payload?.code === 'output_too_large')!.payload!.name).toBe('huge.bin');
    expect(events.find((e) => e.payload?.code === 'outputs_uploaded')!.payload!.count).toBe(1);
    expect(backend.outputsOf(job.id).map((o) => o.name)).toEqual(['ok.md']);
    expect(backend.jobs.get(job.id)!.status).toBe('succeeded');
  });

  it('a playbook failure without a code still ends failed', async () => {
    const backend = new FakeBackend();
    const job = backend.addJob({ title: 'x' });
    const failing = () => async () => {
      throw new JobFailure(null, {}, 'plain failure');
    };
    const worker = new DemoWorker(backend, atlas, { ...quiet, playbookFor: failing });
    await worker.register();
    await worker.runOnce();
    expect(backend.jobs.get(job.id)).toMatchObject({ status: 'failed', error: 'plain failure' });
    expect(backend.eventsOf(job.id).find((e) => e.kind === 'error')).toMatchObject({ message: 'plain failure', payload: null });
  });
});

/** Runs the one queued job, noting every object the worker downloads and the file it writes it to. */
async function runNoting(backend: FakeBackend, job: JobRow) {
  const paths: string[] = [];
  const files: string[] = [];
  const download = backend.downloadTo.bind(backend);
  backend.downloadTo = (path: string, file: string, maxBytes: number) => {
    paths.push(path);
    files.push(file);
    return download(path, file, maxBytes);
  };
  const worker = new DemoWorker(backend, atlas, quiet);
  await worker.register();
  expect(await worker.runOnce()).toBe(true);
  return { done: backend.jobs.get(job.id)!, paths, files };
}

describe('input bounds', () => {
  const MiB = 1024 * 1024;
  const range = (n: number) => Array.from({ length: n }, (_, i) => i);

  it.each([
    ['more than 20 inputs, before fetching any', (b: FakeBackend, id: string) => range(21).forEach((i) => b.addZeroInput(id, `${i}.txt`, 1)), /^The job has 21 input files; a job takes at most 20\.$/, 0],
    ['an input over 50 MB whatever its row says', (b: FakeBackend, id: string) => b.addZeroInput(id, 'big.step', 50 * MiB + 1, 1), /^The input "big\.step" is larger than 50 MB\.$/, 1],
    ['inputs adding up to more than 500 MB', (b: FakeBackend, id: string) => range(11).forEach((i) => b.addZeroInput(id, `${i}.step`, 50 * MiB, 1)), /^The input files add up to more than 500 MB \(at "10\.step"\)\.$/, 11],
  ])('fails a job with %s', async (_, add, error, fetched) => {
    const backend = new FakeBackend();
    const job = backend.addJob({ title: 'Heavy', builtin_agent: 'quillon', options: { locale: 'en' } });
    add(backend, job.id);
    const { done, files } = await runNoting(backend, job);
    expect(done).toMatchObject({ status: 'failed', error: expect.stringMatching(error) });
    expect(backend.eventsOf(job.id).find((e) => e.kind === 'error')!.message).toMatch(error);
    expect(files).toHaveLength(fetched);
    for (const file of files) expect(existsSync(dirname(file))).toBe(false);
  });

  it('takes ten inputs of 50 MB, all a job may carry, and keeps them on disk only while the job runs', async () => {
    const backend = new FakeBackend();
    // `[fail]`: the agent stops after reading its inputs, before it packs them.
    const job = backend.addJob({ title: 'Heavy [fail]', builtin_agent: 'quillon', options: { locale: 'en' } });
    range(10).forEach((i) => backend.addZeroInput(job.id, `${i}.step`, 50 * MiB));
    const { done, files } = await runNoting(backend, job);
    expect(done.status).toBe('failed');
    const events = backend.eventsOf(job.id);
    expect(events.find((e) => e.payload?.code === 'inputs_downloaded')!.payload).toMatchObject({ count: 10 });
    expect(events.filter((e) => e.kind === 'tool_result' && String(e.payload?.output).startsWith('52428800 bytes\n'))).toHaveLength(3);
    expect(events.find((e) => e.kind === 'error')!.payload).toMatchObject({ code: 'timed_out' });
    expect(files).toHaveLength(10);
    for (const file of files) expect(existsSync(dirname(file))).toBe(false);
  });

  it('packs the inputs from disk into the package', async () => {
    const backend = new FakeBackend();
    const job = backend.addJob({ title: 'Pack', builtin_agent: 'quillon', options: { locale: 'en' } });
    range(3).forEach((i) => backend.addZeroInput(job.id, `${i}.step`, MiB));
    const { done } = await runNoting(backend, job);
    expect(done.status).toBe('succeeded');
    const pack = backend.outputsOf(job.id).find((o) => o.name.endsWith('-package.zip'))!;
    const sources = Object.entries(unzipSync(backend.objects.get(pack.storage_path)!.bytes)).filter(([k]) => k.startsWith('source/'));
    expect(sources.map(([k, v]) => [k, v.byteLength])).toEqual(range(3).map((i) => [`source/${i}.step`, MiB]));
  });
});

describe('input rows', () => {
  const uuid = '0f2d6a1c-3b4e-4c5d-9e8f-0a1b2c3d4e5f';
  it.each([
    ['backslash steps into another job', (job: string, other: string) => `${job}/input/..\\..\\${other}\\input\\${uuid}-x.txt`],
    ['slash steps into another job', (job: string, other: string) => `${job}/input/../../${other}/input/${uuid}-x.txt`],
    ["another job's folder", (_job: string, other: string) => `${other}/input/${uuid}-x.txt`],
    ['a query', (job: string) => `${job}/input/${uuid}-a.txt?select=*`],
    ['a fragment', (job: string) => `${job}/input/${uuid}-a.txt#x`],
    ['percent-encoded dots', (job: string) => `${job}/input/%2e%2e/%2e%2e/rest/v1/invitations`],
    ['no uuid', (job: string) => `${job}/input/a.txt`],
    ['a deeper folder', (job: string) => `${job}/input/x/${uuid}-a.txt`],
  ])('refuses a row whose path has %s: the job fails and nothing is fetched', async (_, pathOf) => {
    const backend = new FakeBackend();
    const other = backend.addJob({ title: 'Theirs', status: 'draft' });
    const job = backend.addJob({ title: 'Mine', options: { locale: 'en' } });
    backend.addInput(job.id, 'a.dxf', sampleDrawing('a.dxf'));
    backend.addInput(job.id, 'x.txt', new Uint8Array([1]), pathOf(job.id, other.id));
    const { done, paths: fetched } = await runNoting(backend, job);
    expect(done.status).toBe('failed');
    expect(done.error).toMatch(/^Refused an input whose storage path is not in this job's input folder/);
    expect(backend.eventsOf(job.id).filter((e) => e.kind === 'error').map((e) => e.message)).toEqual([done.error]);
    expect(fetched).toEqual([]);
    expect(backend.outputsOf(job.id)).toEqual([]);
  });
});

describe('cancellation', () => {
  it.each([
    ['while claimed', (e: StoredEvent) => e.message === 'claimed'],
    ['while running', (e: StoredEvent) => e.kind === 'tool_call'],
    ['while publishing', (e: StoredEvent) => e.kind === 'agent_message'],
  ])('%s: the worker stops at once and changes the job no more', async (_, when) => {
    const backend = new FakeBackend();
    const job = backend.addJob({ title: 'Bracket' });
    backend.addInput(job.id, 'a.dxf', sampleDrawing('a.dxf'));
    let cancelledAt = -1;
    backend.onEvent = (e) => {
      if (cancelledAt < 0 && when(e)) {
        backend.cancel(job.id);
        cancelledAt = e.id;
      }
    };
    const cancelled = () => backend.jobs.get(job.id)!;
    const worker = new DemoWorker(backend, atlas, quiet);
    await worker.register();
    await worker.runOnce();
    const finishedAt = cancelled().finished_at;

    expect(cancelled()).toMatchObject({ status: 'cancelled', result_summary: null, error: null });
    expect(cancelled().finished_at).toBe(finishedAt);
    const after = backend.eventsOf(job.id).filter((e) => e.id > cancelledAt);
    expect(after.map((e) => [e.kind, e.payload?.code ?? e.message])).toEqual([
      ['status', 'cancelled'],
      ['log', 'workspace_removed'],
    ]);
    expect(backend.outputsOf(job.id)).toEqual([]);
    expect(backend.workers.get(atlas.id)).toMatchObject({ status: 'idle', current_job_id: null });
  });
});

describe('the worker loop', () => {
  it('claims the highest priority eligible job and leaves the rest queued', async () => {
    const backend = new FakeBackend();
    const other = backend.addJob({ title: 'for birch', target_worker_id: birch.id, priority: 1 });
    const loggedOut = backend.addJob({ title: 'codex', engine: 'codex', priority: 1 });
    const low = backend.addJob({ title: 'low', priority: -1 });
    const normal = backend.addJob({ title: 'normal', priority: 0 });
    const worker = new DemoWorker(backend, atlas, quiet);
    await worker.register();
    const claimed = await worker.claimNext();
    expect(claimed!.job.id).toBe(normal.id);
    expect(claimed!.engine).toBe('claude-code');
    expect([other, loggedOut, low].map((j) => backend.jobs.get(j.id)!.status)).toEqual(['queued', 'queued', 'queued']);
  });

  it('reports busy with the job while it runs, idle with fresh engine status after', async () => {
    let clock = Date.parse('2025-03-01T08:00:00Z');
    const backend = new FakeBackend();
    const job = backend.addJob({ title: 'Bracket' });
    const seen: Array<{ status?: string; current_job_id?: string | null }> = [];
    backend.onEvent = () => seen.push({ ...backend.workers.get(atlas.id)! });
    const worker = new DemoWorker(backend, atlas, { ...quiet, now: () => new Date((clock += 1000)) });
    await worker.register();
    await worker.runOnce();
    expect(seen.every((w) => w.status === 'busy' && w.current_job_id === job.id)).toBe(true);

    await worker.heartbeat();
    const row = backend.workers.get(atlas.id)!;
    expect(row).toMatchObject({ status: 'idle', current_job_id: null, last_heartbeat_at: new Date(clock).toISOString() });
    const claude = row.engine_status!['claude-code'];
    expect(claude.checked_at).toBe(new Date(clock).toISOString());
    expect(claude.limits.map((l) => [l.id, l.used_percent])).toEqual([
      ['five_hour', 79.9],
      ['weekly', 80],
      ['weekly_model', 100],
    ]);
    for (const l of claude.limits) expect(Date.parse(l.resets_at!)).toBeGreaterThan(clock);
    expect(row.engine_status!.codex.subscription.kind).toBe('none');
    expect(row.engine_status).not.toHaveProperty('gemini-cli');
  });

  it('fails jobs an earlier run left behind, and the job in hand when stopped', async () => {
    const backend = new FakeBackend();
    const left = backend.addJob({ title: 'left', status: 'running', worker_id: atlas.id, options: { locale: 'en' } });
    const cancelled = backend.addJob({ title: 'cancelled', status: 'cancelled', worker_id: atlas.id });
    const slowJob = backend.addJob({ title: 'slow' });
    const worker = new DemoWorker(backend, atlas, { ...quiet, stepDelayMs: 20, pollMs: 10 });
    await worker.start();
    expect(backend.jobs.get(left.id)).toMatchObject({ status: 'failed', error: 'The worker restarted while the job ran.' });
    expect(backend.jobs.get(cancelled.id)!.status).toBe('cancelled');

    await new Promise<void>((resolve) => {
      backend.onEvent = (e) => e.message === 'running' && resolve();
    });
    await worker.stop();
    expect(backend.jobs.get(slowJob.id)!.status).toBe('failed');
    expect(backend.workers.get(atlas.id)).toMatchObject({ status: 'offline', current_job_id: null });
  });
});

describe('a long timeline', () => {
  it('[long] writes several hundred events of every kind, failed tool calls and every code, then succeeds', async () => {
    const backend = new FakeBackend();
    const { job, events } = await runOne(backend, { title: '[long] Review', builtin_agent: 'quillon' }, [['n.md', new Uint8Array(1)]]);
    expect(job.status).toBe('succeeded');
    expect(events.length).toBeGreaterThanOrEqual(300);
    expect(new Set(events.map((e) => e.kind))).toEqual(
      new Set(['status', 'progress', 'agent_message', 'agent_thought', 'plan', 'error', 'tool_call', 'tool_result', 'log']),
    );
    expect(events.filter((e) => e.kind === 'tool_result' && e.payload?.status === 'failed').length).toBeGreaterThanOrEqual(5);
    expect(new Set(codes(events))).toEqual(new Set(Object.keys(CODE_KEYS)));
    const outcomes = events.filter((e) => e.payload?.code === 'permission').map((e) => e.payload!.outcome);
    expect(new Set(outcomes)).toEqual(new Set(['allow_once', 'allow_always', 'reject_once', 'reject_always', 'cancelled']));
  });
});

describe('coded events and the client\'s translation table', () => {
  it('uses only codes, outcomes and placeholders the web client knows', async () => {
    // The web client's own English table: every coded event must find its text
    // there, with every placeholder of that text present in the payload.
    const tableUrl = pathToFileURL(new URL('../../web/i18n/resources/en.ts', import.meta.url).pathname).href;
    const { en } = (await import(tableUrl)) as { en: { event: { codes: Record<string, string>; permission: Record<string, string> } } };
    const backend = new FakeBackend();
    const jobs: Array<[string, Partial<JobRow>, Array<[string, Uint8Array]>]> = [
      ['Bracket', {}, [['a.dxf', sampleDrawing('a.dxf')], ['b.zip', zipSync({ 'b.dxf': sampleDrawing('b.dxf') })]]],
      ['x [fail]', {}, [['a.dxf', sampleDrawing('a.dxf')]]],
      ['x [fail:freecad]', {}, [['a.dxf', sampleDrawing('a.dxf')]]],
      ['x [fail:no-step]', {}, [['a.dxf', sampleDrawing('a.dxf')]]],
      ['no drawing', {}, [['a.zip', zipSync({ 'a.txt': new Uint8Array(1) })]]],
      ['broken', {}, [['a.zip', new Uint8Array([1, 2, 3])]]],
      ['review', { builtin_agent: 'quillon', engine: 'opencode', options: { effort: 'high' } }, [['n.md', new Uint8Array(1)]]],
      ['custom', { builtin_agent: null, instructions: 'Go.' }, []],
      ['[long] review', { builtin_agent: 'quillon' }, []],
    ];
    for (const [title, fields, inputs] of jobs) {
      await runOne(backend, { title, ...fields }, inputs, fields.engine === 'opencode' ? birch : atlas);
    }
    const coded = backend.events.filter((e) => typeof e.payload?.code === 'string');
    const seen = new Set(coded.map((e) => e.payload!.code as string));
    expect(seen.size).toBeGreaterThanOrEqual(20);
    for (const e of coded) {
      const text = en.event.codes[e.payload!.code as string];
      expect(text, String(e.payload!.code)).toBeTypeOf('string');
      for (const [, key] of text.matchAll(/{{(\w+)}}/g)) expect(e.payload, `${e.payload!.code}.${key}`).toHaveProperty(key);
      if (e.payload!.code === 'permission') expect(en.event.permission).toHaveProperty(e.payload!.outcome as string);
    }
  });
});
