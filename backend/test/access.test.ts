// Who may do what, table by table: one table of cases, each run with the
// real client under the role it names (anon = publishable key only, user and
// other = two signed-in users, admin = app metadata role admin, service =
// service key).
import { beforeAll, describe, expect, it } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import { AGENT, anon, ensureAgent, newCode, newInvitation, newJob, newUser, service, type TestUser } from './helpers.ts';

interface Fixture {
  anon: SupabaseClient;
  service: SupabaseClient;
  user: TestUser;
  other: TestUser;
  admin: TestUser;
  workerId: string;
  userDraft: Record<string, string>;
  userQueued: Record<string, string>;
  otherDraft: Record<string, string>;
  code: string;
}

type Outcome = 'allowed' | 'refused' | 'nothing';

interface Case {
  who: 'anon' | 'user' | 'other' | 'admin' | 'service';
  act: string;
  expect: Outcome;
  run: (f: Fixture) => PromiseLike<{ data: unknown; error: unknown }>;
  /** what must hold afterwards (for refusals: that nothing was written) */
  after?: (f: Fixture, data: unknown) => Promise<void>;
}

function outcome(r: { data: unknown; error: unknown }): Outcome {
  if (r.error) return 'refused';
  if (r.data === null || (Array.isArray(r.data) && r.data.length === 0)) return 'nothing';
  return 'allowed';
}

async function jobStatus(f: Fixture, id: string): Promise<string | undefined> {
  const { data } = await f.service.from('jobs').select('status').eq('id', id).maybeSingle();
  return data?.status;
}

const input = (jobId: string, name = 'a.txt') => ({
  job_id: jobId,
  kind: 'input',
  name,
  storage_path: `${jobId}/input/${crypto.randomUUID()}-${name}`,
  mime_type: 'text/plain',
  size_bytes: 5,
});

const cases: Case[] = [
  // built-in agents and workers: read by signed-in users, written by the service side only
  { who: 'anon', act: 'reads builtin_agents', expect: 'refused', run: (f) => f.anon.from('builtin_agents').select('*') },
  { who: 'user', act: 'reads builtin_agents', expect: 'allowed', run: (f) => f.user.client.from('builtin_agents').select('*') },
  {
    who: 'admin', act: 'adds a builtin agent', expect: 'refused',
    run: (f) => f.admin.client.from('builtin_agents').insert({ id: 'rogue', name: { en: 'x' } }).select(),
  },
  { who: 'anon', act: 'reads workers', expect: 'refused', run: (f) => f.anon.from('workers').select('*') },
  { who: 'user', act: 'reads workers', expect: 'allowed', run: (f) => f.user.client.from('workers').select('*') },
  {
    who: 'user', act: 'changes a worker', expect: 'refused',
    run: (f) => f.user.client.from('workers').update({ status: 'busy' }).eq('id', f.workerId).select(),
  },

  // engine accounts: administrators only
  { who: 'user', act: 'reads worker_accounts', expect: 'nothing', run: (f) => f.user.client.from('worker_accounts').select('*') },
  { who: 'admin', act: 'reads worker_accounts', expect: 'allowed', run: (f) => f.admin.client.from('worker_accounts').select('*') },
  { who: 'service', act: 'reads worker_accounts', expect: 'allowed', run: (f) => f.service.from('worker_accounts').select('*') },

  // invitations: administrators only; uses are counted by the backend
  { who: 'anon', act: 'reads invitations', expect: 'refused', run: (f) => f.anon.from('invitations').select('*') },
  { who: 'user', act: 'reads invitations', expect: 'nothing', run: (f) => f.user.client.from('invitations').select('*') },
  { who: 'admin', act: 'reads invitations', expect: 'allowed', run: (f) => f.admin.client.from('invitations').select('code, uses') },
  {
    who: 'user', act: 'creates an invitation', expect: 'refused',
    run: (f) => f.user.client.from('invitations').insert({ code: newCode(), max_uses: 5 }),
  },
  {
    who: 'admin', act: 'creates an invitation', expect: 'allowed',
    run: (f) => f.admin.client.from('invitations').insert({ code: newCode(), note: 'team', max_uses: 5 }).select(),
    after: async (_f, data) => expect((data as { uses: number }[])[0].uses).toBe(0),
  },
  {
    who: 'admin', act: 'sets the uses of an invitation', expect: 'refused',
    run: (f) => f.admin.client.from('invitations').update({ uses: 0 }).eq('code', f.code).select(),
  },
  {
    who: 'user', act: 'revokes an invitation', expect: 'nothing',
    run: (f) => f.user.client.from('invitations').update({ revoked_at: new Date().toISOString() }).eq('code', f.code).select(),
  },
  {
    who: 'admin', act: 'revokes an invitation', expect: 'allowed',
    run: async (f) => f.admin.client.from('invitations').update({ revoked_at: new Date().toISOString() }).eq('code', await newInvitation()).select(),
  },
  {
    who: 'anon', act: 'checks an open invitation code', expect: 'allowed',
    run: (f) => f.anon.rpc('invitation_valid', { p_code: ` ${f.code.toLowerCase()} ` }),
    after: async (_f, data) => expect(data).toBe(true),
  },
  {
    who: 'anon', act: 'checks an unknown invitation code', expect: 'allowed',
    run: (f) => f.anon.rpc('invitation_valid', { p_code: 'ZZZZZZZZZZ' }),
    after: async (_f, data) => expect(data).toBe(false),
  },

  // jobs: owners only, administrators included; no client UPDATE at all
  { who: 'user', act: 'reads their jobs', expect: 'allowed', run: (f) => f.user.client.from('jobs').select('*').eq('id', f.userDraft.id) },
  { who: 'other', act: "reads a user's job", expect: 'nothing', run: (f) => f.other.client.from('jobs').select('*').eq('id', f.userDraft.id) },
  { who: 'admin', act: "reads a user's job", expect: 'nothing', run: (f) => f.admin.client.from('jobs').select('*').eq('id', f.userDraft.id) },
  { who: 'anon', act: 'reads jobs', expect: 'refused', run: (f) => f.anon.from('jobs').select('*') },
  {
    who: 'user', act: 'creates an agent job', expect: 'allowed',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', builtin_agent: AGENT, options: { effort: 'high' } }).select().single(),
    after: async (f, data) => expect(data).toMatchObject({ owner_id: f.user.id, status: 'draft', instructions: '' }),
  },
  {
    who: 'user', act: 'creates a custom job', expect: 'refused',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', instructions: 'do things' }).select(),
  },
  {
    who: 'admin', act: 'creates a custom job', expect: 'allowed',
    run: (f) => f.admin.client.from('jobs').insert({ title: 't', instructions: 'do things' }).select(),
  },
  {
    who: 'user', act: 'creates an agent job with instructions', expect: 'refused',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', builtin_agent: AGENT, instructions: 'sneaky' }).select(),
  },
  {
    who: 'user', act: 'creates a job with a status', expect: 'refused',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', builtin_agent: AGENT, status: 'queued' }).select(),
  },
  {
    who: 'user', act: 'creates a job for someone else', expect: 'refused',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', builtin_agent: AGENT, owner_id: f.other.id }).select(),
  },
  {
    who: 'user', act: 'creates a job with a result', expect: 'refused',
    run: (f) => f.user.client.from('jobs').insert({ title: 't', builtin_agent: AGENT, result_summary: 'done', worker_id: f.workerId }).select(),
  },
  {
    who: 'user', act: 'writes the status of their job', expect: 'refused',
    run: (f) => f.user.client.from('jobs').update({ status: 'succeeded' }).eq('id', f.userDraft.id).select(),
    after: async (f) => expect(await jobStatus(f, f.userDraft.id)).toBe('draft'),
  },
  {
    who: 'user', act: 'deletes their draft', expect: 'allowed',
    run: async (f) => f.user.client.from('jobs').delete().eq('id', (await newJob(f.user)).id).select('id'),
  },
  {
    who: 'user', act: 'deletes their queued job', expect: 'nothing',
    run: (f) => f.user.client.from('jobs').delete().eq('id', f.userQueued.id).select('id'),
    after: async (f) => expect(await jobStatus(f, f.userQueued.id)).toBe('queued'),
  },
  {
    who: 'other', act: "deletes a user's draft", expect: 'nothing',
    run: (f) => f.other.client.from('jobs').delete().eq('id', f.userDraft.id).select('id'),
    after: async (f) => expect(await jobStatus(f, f.userDraft.id)).toBe('draft'),
  },
  {
    who: 'other', act: "submits a user's draft", expect: 'refused',
    run: (f) => f.other.client.rpc('submit_job', { p_job_id: f.userDraft.id }).single(),
    after: async (f) => expect(await jobStatus(f, f.userDraft.id)).toBe('draft'),
  },
  {
    who: 'anon', act: 'cancels a job', expect: 'refused',
    run: (f) => f.anon.rpc('cancel_job', { p_job_id: f.userQueued.id }).single(),
    after: async (f) => expect(await jobStatus(f, f.userQueued.id)).toBe('queued'),
  },
  {
    who: 'service', act: 'writes the status of a job', expect: 'allowed',
    run: async (f) => f.service.from('jobs').update({ status: 'claimed', worker_id: f.workerId }).eq('id', (await newJob(f.user, 'queued')).id).select(),
  },

  // artifacts: owners read them and add input rows, in their own draft's input folder
  {
    who: 'user', act: 'adds an input to their draft', expect: 'allowed',
    run: (f) => f.user.client.from('job_artifacts').insert(input(f.userDraft.id)).select(),
  },
  {
    who: 'user', act: "adds an input row pointing at another job's object", expect: 'refused',
    run: (f) => f.user.client.from('job_artifacts').insert({ ...input(f.userDraft.id), storage_path: `${f.otherDraft.id}/input/x-a.txt` }).select(),
  },
  {
    who: 'user', act: 'adds an input row that climbs out of its folder', expect: 'refused',
    run: (f) => f.user.client.from('job_artifacts').insert({ ...input(f.userDraft.id), storage_path: `${f.userDraft.id}/input/../../${f.otherDraft.id}/input/x` }).select(),
  },
  {
    who: 'user', act: "adds an input to another user's draft", expect: 'refused',
    run: (f) => f.user.client.from('job_artifacts').insert(input(f.otherDraft.id)).select(),
  },
  {
    who: 'user', act: 'adds an input to their queued job', expect: 'refused',
    run: (f) => f.user.client.from('job_artifacts').insert(input(f.userQueued.id)).select(),
  },
  {
    who: 'user', act: 'adds an output', expect: 'refused',
    run: (f) => f.user.client.from('job_artifacts').insert({ ...input(f.userDraft.id), kind: 'output' }).select(),
  },
  {
    who: 'other', act: "reads a user's artifacts", expect: 'nothing',
    run: async (f) => {
      await f.service.from('job_artifacts').insert(input(f.userDraft.id));
      return f.other.client.from('job_artifacts').select('*').eq('job_id', f.userDraft.id);
    },
  },

  // events: read by the job's owner, written by the service side only
  { who: 'user', act: 'reads events of their job', expect: 'allowed', run: (f) => f.user.client.from('job_events').select('*').eq('job_id', f.userQueued.id) },
  { who: 'other', act: "reads events of a user's job", expect: 'nothing', run: (f) => f.other.client.from('job_events').select('*').eq('job_id', f.userQueued.id) },
  {
    who: 'user', act: 'writes an event', expect: 'refused',
    run: (f) => f.user.client.from('job_events').insert({ job_id: f.userDraft.id, kind: 'log', message: 'x' }).select(),
  },

  // profiles: each user reads and renames their own
  { who: 'user', act: 'reads their profile', expect: 'allowed', run: (f) => f.user.client.from('profiles').select('*').eq('id', f.user.id) },
  { who: 'other', act: "reads a user's profile", expect: 'nothing', run: (f) => f.other.client.from('profiles').select('*').eq('id', f.user.id) },
  {
    who: 'user', act: 'renames their profile', expect: 'allowed',
    run: (f) => f.user.client.from('profiles').update({ display_name: 'Ada', locale: 'en' }).eq('id', f.user.id).select().single(),
    after: async (_f, data) => expect(data).toMatchObject({ display_name: 'Ada', locale: 'en' }),
  },
  {
    who: 'other', act: "renames a user's profile", expect: 'nothing',
    run: (f) => f.other.client.from('profiles').update({ display_name: 'Mallory' }).eq('id', f.user.id).select(),
  },
  {
    who: 'user', act: 'creates a profile', expect: 'refused',
    run: (f) => f.user.client.from('profiles').insert({ id: f.user.id, display_name: 'twin' }).select(),
  },
];

describe('access rules', () => {
  const f = {} as Fixture;

  beforeAll(async () => {
    await ensureAgent();
    f.anon = anon();
    f.service = service();
    [f.user, f.other, f.admin] = await Promise.all([newUser(), newUser(), newUser({ admin: true })]);
    const w = await f.service.from('workers').insert({ name: 'access-test-worker', engines: ['codex'] }).select().single();
    if (w.error) throw w.error;
    f.workerId = w.data.id;
    await f.service.from('worker_accounts').insert({ worker_id: f.workerId, engine: 'codex', email: 'ops@example.test' });
    f.userDraft = await newJob(f.user);
    f.userQueued = await newJob(f.user, 'queued');
    f.otherDraft = await newJob(f.other);
    await f.service.from('job_events').insert({ job_id: f.userQueued.id, kind: 'status', message: 'queued' });
    f.code = await newInvitation({ max_uses: 3 });
  });

  it.each(cases.map((c) => [`${c.who} ${c.act}: ${c.expect}`, c] as const))('%s', async (_name, c) => {
    const result = await c.run(f);
    expect({ outcome: outcome(result), error: result.error ?? null }).toMatchObject({ outcome: c.expect });
    if (c.after) await c.after(f, result.data);
  });
});
