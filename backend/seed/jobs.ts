// Demo jobs, so that the dashboard is not empty: created the way the web
// client creates them (as the user: insert, upload inputs, record them,
// submit), then played through by the demo workers right away. One job is
// left queued for the running demo worker, one stays a draft.

import type { SupabaseClient } from '@supabase/supabase-js';
import { zipSync } from 'fflate';
import { SupabaseWorkerBackend } from '../worker/backend.ts';
import { inputObjectPath, mimeType } from '../worker/files.ts';
import { DEMO_WORKERS } from '../worker/fleet.ts';
import { sampleDrawing } from '../worker/outputs.ts';
import { DemoWorker } from '../worker/runner.ts';
import type { JobRow } from '../worker/types.ts';

const [atlas, birch] = DEMO_WORKERS;

export interface DemoJob {
  title: string;
  builtin_agent: string | null;
  instructions?: string;
  engine?: string | null;
  target_worker_id?: string | null;
  options?: Record<string, unknown>;
  priority?: number;
  inputs: Array<{ name: string; bytes: Uint8Array }>;
  /** What happens after the job is created. */
  then: 'play' | 'cancel' | 'draft' | 'queue';
  /** The demo worker that plays it. */
  worker?: typeof atlas;
}

const drawing = (name: string) => ({ name, bytes: sampleDrawing(name) });

function userJobs(): DemoJob[] {
  return [
    {
      title: 'Bracket A',
      builtin_agent: 'ostrevan',
      options: { effort: 'xhigh', locale: 'en' },
      inputs: [drawing('bracket-a.dxf')],
      then: 'play',
      worker: atlas,
    },
    {
      title: '法兰盘 B 与 C',
      builtin_agent: 'ostrevan',
      engine: 'codex',
      target_worker_id: birch.id,
      options: { effort: 'high', locale: 'zh-CN' },
      priority: 1,
      inputs: [
        drawing('flange-b.dxf'),
        { name: 'flange-set-c.zip', bytes: zipSync({ 'set-c/flange-c1.dxf': sampleDrawing('flange-c1.dxf'), 'set-c/notes.txt': new TextEncoder().encode('Second batch\n') }) },
      ],
      then: 'play',
      worker: birch,
    },
    {
      title: 'Gearbox cover [fail]',
      builtin_agent: 'ostrevan',
      options: { effort: 'high', locale: 'en' },
      inputs: [drawing('gearbox-cover.dxf')],
      then: 'play',
      worker: atlas,
    },
    {
      title: 'Housing review, full log [long]',
      builtin_agent: 'quillon',
      options: { effort: 'max', locale: 'en' },
      inputs: [{ name: 'housing-notes.md', bytes: new TextEncoder().encode('# Pump housing\n\nCheck every section.\n') }],
      then: 'play',
      worker: atlas,
    },
    {
      title: 'Review of the pump housing',
      builtin_agent: 'quillon',
      options: { locale: 'en' },
      priority: -1,
      inputs: [{ name: 'housing-notes.md', bytes: new TextEncoder().encode('# Pump housing\n\nCheck the bolt circle.\n') }],
      then: 'cancel',
    },
    {
      title: 'Motor plate (draft)',
      builtin_agent: 'ostrevan',
      options: { effort: 'medium', locale: 'en' },
      inputs: [drawing('motor-plate.dxf')],
      then: 'draft',
    },
    {
      title: 'Mounting plate',
      builtin_agent: 'ostrevan',
      options: { effort: 'high', locale: 'en' },
      inputs: [drawing('mounting-plate.dxf')],
      then: 'queue',
    },
  ];
}

function adminJobs(): DemoJob[] {
  return [
    {
      title: 'Check the bolt pattern',
      builtin_agent: null,
      instructions:
        '## Task\n\nCompare the bolt pattern of **bracket-a** with ISO 273 (medium series) and list every hole that does not fit an M8 bolt.\n\n- Use millimetres\n- Answer with a table',
      inputs: [drawing('bracket-a.dxf')],
      then: 'play',
      worker: atlas,
    },
    {
      title: '支架 D',
      builtin_agent: 'ostrevan',
      options: { effort: 'low', locale: 'zh-CN' },
      inputs: [drawing('bracket-d.dxf')],
      then: 'play',
      worker: atlas,
    },
  ];
}

function check<T>(what: string, result: { data: T | null; error: { message: string } | null }): T {
  if (result.error || result.data === null) throw new Error(`${what}: ${result.error?.message ?? 'no data'}`);
  return result.data;
}

/** Creates a job as its owner does in the web client; answers the created row. */
export async function createAsUser(db: SupabaseClient, demo: DemoJob): Promise<JobRow> {
  const job = check(
    `create job ${demo.title}`,
    await db
      .from('jobs')
      .insert({
        title: demo.title,
        instructions: demo.builtin_agent ? '' : (demo.instructions ?? ''),
        engine: demo.engine ?? null,
        target_worker_id: demo.target_worker_id ?? null,
        builtin_agent: demo.builtin_agent,
        options: demo.options ?? {},
        priority: demo.priority ?? 0,
      })
      .select()
      .single(),
  ) as JobRow;
  for (const input of demo.inputs) {
    const path = inputObjectPath(job.id, input.name);
    const mime = mimeType(input.name);
    const uploaded = await db.storage.from('job-artifacts').upload(path, input.bytes, { contentType: mime, upsert: false });
    if (uploaded.error) throw new Error(`upload ${input.name}: ${uploaded.error.message}`);
    const row = await db.from('job_artifacts').insert({
      job_id: job.id,
      kind: 'input',
      name: input.name,
      storage_path: path,
      mime_type: mime,
      size_bytes: input.bytes.byteLength,
    });
    if (row.error) throw new Error(`record ${input.name}: ${row.error.message}`);
  }
  if (demo.then === 'draft') return job;
  const submitted = check(`submit ${demo.title}`, await db.rpc('submit_job', { p_job_id: job.id }).single()) as JobRow;
  if (demo.then === 'cancel') {
    return check(`cancel ${demo.title}`, await db.rpc('cancel_job', { p_job_id: job.id }).single()) as JobRow;
  }
  return submitted;
}

export interface SeedJobsInput {
  service: SupabaseClient;
  /** Clients signed in as the demo user and the administrator. */
  user: { id: string; db: SupabaseClient };
  admin: { id: string; db: SupabaseClient };
  log: (line: string) => void;
}

/** Seeds the demo jobs once: nothing happens when the user already has jobs. */
export async function seedJobs({ service, user, admin, log }: SeedJobsInput): Promise<number> {
  const existing = await service.from('jobs').select('id').eq('owner_id', user.id).limit(1);
  if (existing.error) throw new Error(`read jobs: ${existing.error.message}`);
  if ((existing.data ?? []).length > 0) return 0;

  const backend = new SupabaseWorkerBackend(service);
  const players = new Map(
    DEMO_WORKERS.map((p) => [p.id, new DemoWorker(backend, p, { stepDelayMs: 0, log: () => undefined })]),
  );
  let count = 0;
  for (const [owner, demos] of [
    [user, userJobs()],
    [admin, adminJobs()],
  ] as const) {
    for (const demo of demos) {
      const job = await createAsUser(owner.db, demo);
      if (demo.then === 'play') {
        const played = await players.get(demo.worker!.id)!.runJob(job);
        if (played === null) throw new Error(`demo worker ${demo.worker!.name} could not take ${demo.title}`);
      }
      log(`demo job "${demo.title}": ${demo.then === 'play' ? 'played' : demo.then}`);
      count++;
    }
  }
  return count;
}
