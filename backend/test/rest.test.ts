// The table interface: the query dialect the client uses, and bad input.
import { beforeAll, describe, expect, it } from 'vitest';
import { AGENT, anon, backend, db, ensureAgent, newJob, newUser, service, signToken, withToken, type TestUser } from './helpers.ts';

async function jobCount(ownerId: string): Promise<number> {
  return Number((await db().query('select count(*) from public.jobs where owner_id = $1', [ownerId])).rows[0].count);
}

/** A request as the client would send it, with a body given as raw text. */
async function post(path: string, body: string, token: string, headers: Record<string, string> = {}) {
  const res = await fetch(`${backend().url}/rest/v1${path}`, {
    method: 'POST',
    body,
    headers: { apikey: backend().publishableKey, authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers },
  });
  return { status: res.status, body: await res.json().catch(() => null) };
}

describe('reading', () => {
  let u: TestUser;
  const statuses = ['draft', 'queued', 'running', 'succeeded', 'failed'];

  beforeAll(async () => {
    await ensureAgent();
    u = await newUser();
    for (const [i, status] of statuses.entries()) await newJob(u, status, { title: `job ${i}`, priority: i % 3 - 1 });
  });

  it('lists the caller’s jobs newest first, with limit and offset', async () => {
    const { data, error } = await u.client.from('jobs').select('*').eq('owner_id', u.id).order('created_at', { ascending: false }).limit(500);
    expect(error).toBeNull();
    expect(data!.map((j) => j.title)).toEqual(['job 4', 'job 3', 'job 2', 'job 1', 'job 0']);
    const page = await u.client.from('jobs').select('title').order('created_at').range(1, 2);
    expect(page.data).toEqual([{ title: 'job 1' }, { title: 'job 2' }]);
  });

  it.each([
    ['in', (q: any) => q.in('status', ['queued', 'running']), ['job 1', 'job 2']],
    ['neq', (q: any) => q.neq('status', 'draft'), ['job 1', 'job 2', 'job 3', 'job 4']],
    ['gt', (q: any) => q.gt('priority', 0), ['job 2']],
    ['is null', (q: any) => q.is('worker_id', null), ['job 0', 'job 1', 'job 2', 'job 3', 'job 4']],
    ['not in', (q: any) => q.not('status', 'in', '(draft,queued,running)'), ['job 3', 'job 4']],
    ['ilike', (q: any) => q.ilike('title', '%B 3'), ['job 3']],
  ])('filters with %s', async (_op, filter, titles) => {
    const { data, error } = await filter(u.client.from('jobs').select('title')).order('title');
    expect(error).toBeNull();
    expect(data.map((j: { title: string }) => j.title)).toEqual(titles);
  });

  it('counts exactly, also without rows (head request)', async () => {
    const { count, error } = await u.client.from('jobs').select('*', { count: 'exact', head: true }).in('status', ['queued', 'running']);
    expect(error).toBeNull();
    expect(count).toBe(2);
  });

  it('answers one row as an object, and a row one may not see as none', async () => {
    const [job] = (await u.client.from('jobs').select('*').eq('title', 'job 0')).data!;
    const one = await u.client.from('jobs').select('*').eq('id', job.id).single();
    expect(one.data).toMatchObject({ id: job.id, options: {}, metadata: {}, priority: -1 });
    const stranger = await newUser();
    const none = await stranger.client.from('jobs').select('*').eq('id', job.id).maybeSingle();
    expect(none).toMatchObject({ data: null, error: null });
    const single = await stranger.client.from('jobs').select('*').eq('id', job.id).single();
    expect(single.error).toMatchObject({ code: 'PGRST116' });
    expect(single.status).toBe(406);
  });

  it('renders timestamps, json and lists as the database holds them', async () => {
    const w = await service()
      .from('workers')
      .insert({ name: 'render', engines: ['codex', 'claude-code'], engine_status: { codex: { limits: [{ used_percent: 79.9 }] } }, last_heartbeat_at: '2025-01-02T03:04:05.678Z' })
      .select()
      .single();
    expect(w.data).toMatchObject({
      engines: ['codex', 'claude-code'],
      engine_status: { codex: { limits: [{ used_percent: 79.9 }] } },
      last_heartbeat_at: '2025-01-02T03:04:05.678+00:00',
    });
  });
});

describe('bad input', () => {
  let u: TestUser;
  beforeAll(async () => {
    await ensureAgent();
    u = await newUser();
  });

  it('refuses malformed JSON and writes nothing', async () => {
    const before = await jobCount(u.id);
    const r = await post('/jobs', '{"title": "x", ', u.accessToken, { prefer: 'return=representation' });
    expect(r.status).toBe(400);
    expect(r.body).toMatchObject({ code: 'PGRST102', message: 'Empty or invalid json' });
    expect(await jobCount(u.id)).toBe(before);
  });

  it.each([
    ['an unknown column in a write', (c: TestUser['client']) => c.from('jobs').insert({ title: 'x', builtin_agent: AGENT, colour: 'red' }).select(), 400, 'PGRST204'],
    ['an unknown column in a filter', (c: TestUser['client']) => c.from('jobs').select('*').eq('colour', 'red'), 400, '42703'],
    ['an unknown column in the select list', (c: TestUser['client']) => c.from('jobs').select('id, colour'), 400, '42703'],
    ['an unknown table', (c: TestUser['client']) => c.from('secrets').select('*'), 404, 'PGRST205'],
    ['an unknown procedure', (c: TestUser['client']) => c.rpc('drop_everything', { p: 1 }), 404, 'PGRST202'],
    ['a value of the wrong type', (c: TestUser['client']) => c.from('jobs').select('*').eq('id', 'not-a-uuid'), 400, '22P02'],
    ['an unsupported filter', (c: TestUser['client']) => c.from('jobs').select('*').or('status.eq.draft,status.eq.queued'), 400, 'PGRST100'],
    ['an embedded resource', (c: TestUser['client']) => c.from('jobs').select('*, job_events(*)'), 400, 'PGRST100'],
  ])('answers %s with a clear error and writes nothing', async (_what, run, status, code) => {
    const before = await jobCount(u.id);
    const r = await run(u.client);
    expect(r.status).toBe(status);
    expect(r.error).toMatchObject({ code });
    expect(typeof r.error!.message).toBe('string');
    expect(await jobCount(u.id)).toBe(before);
  });

  it.each([
    ['a token signed with another secret', () => signToken({ sub: '00000000-0000-0000-0000-000000000001' }, 600, 'not the secret'), 'PGRST301'],
    ['an expired token', () => signToken({ sub: '00000000-0000-0000-0000-000000000001' }, -10), 'PGRST303'],
    ['a token that is not a JWT', async () => 'garbage', 'PGRST301'],
  ])('refuses %s with 401 and writes nothing', async (_what, makeToken, code) => {
    const token = await makeToken();
    const before = await jobCount(u.id);
    const r = await withToken(token).from('jobs').insert({ title: 'x', builtin_agent: AGENT }).select();
    expect(r.status).toBe(401);
    expect(r.error).toMatchObject({ code });
    expect(await jobCount(u.id)).toBe(before);
    const read = await withToken(token).from('builtin_agents').select('*');
    expect(read.status).toBe(401);
  });

  it('refuses an expired token of a real user the same way', async () => {
    const expired = await signToken({ sub: u.id, email: u.email }, -1);
    const r = await withToken(expired).from('jobs').select('*');
    expect(r.error).toMatchObject({ code: 'PGRST303', message: 'JWT expired' });
  });

  it('takes an API key given as a query parameter as the key, not as a filter or an argument', async () => {
    const key = `apikey=${backend().publishableKey}`;
    const token = { authorization: `Bearer ${u.accessToken}` };
    const read = await fetch(`${backend().url}/rest/v1/builtin_agents?select=id&id=eq.${AGENT}&${key}`, { headers: token });
    expect(read.status).toBe(200);
    expect(await read.json()).toEqual([{ id: AGENT }]);
    const call = await fetch(`${backend().url}/rest/v1/rpc/invitation_valid?p_code=nothing&${key}`);
    expect(call.status).toBe(200);
    expect(await call.json()).toBe(false);
  });

  it('refuses an unknown API key everywhere', async () => {
    for (const path of ['/rest/v1/jobs', '/auth/v1/user', '/storage/v1/object/job-artifacts/x/y']) {
      const res = await fetch(`${backend().url}${path}`, { headers: { apikey: 'sb_publishable_somebodyElsesKey0000000000000000' } });
      expect(res.status).toBe(401);
      expect(await res.json()).toMatchObject({ message: 'Invalid API key' });
    }
  });

  it('refuses a submit or cancel in the wrong state with a readable reason', async () => {
    const draft = await newJob(u);
    const cancel = await u.client.rpc('cancel_job', { p_job_id: draft.id }).single();
    expect(cancel.error).toMatchObject({ code: 'P0001', message: 'only a queued, claimed or running job can be cancelled; this job is draft' });
    expect((await u.client.rpc('submit_job', { p_job_id: draft.id }).single()).data).toMatchObject({ status: 'queued' });
    const twice = await u.client.rpc('submit_job', { p_job_id: draft.id }).single();
    expect(twice.error).toMatchObject({ code: 'P0001', message: 'only a draft can be submitted; this job is queued' });
  });
});

describe('procedures and writes', () => {
  it('cancels a running job, keeping its start and ending its duration', async () => {
    await ensureAgent();
    const u = await newUser();
    const job = await newJob(u, 'running', {});
    await service().from('jobs').update({ started_at: '2025-01-01T00:00:00Z' }).eq('id', job.id);
    const { data, error } = await u.client.rpc('cancel_job', { p_job_id: job.id }).single();
    expect(error).toBeNull();
    expect(data).toMatchObject({ status: 'cancelled', started_at: '2025-01-01T00:00:00+00:00' });
    expect(Date.parse((data as { finished_at: string }).finished_at)).toBeGreaterThan(Date.parse('2025-01-01'));
  });

  it('keeps the end time a worker already wrote when a cancel comes in between', async () => {
    const u = await newUser();
    const job = await newJob(u, 'running');
    await service().from('jobs').update({ finished_at: '2025-02-02T00:00:00Z' }).eq('id', job.id);
    const { data } = await u.client.rpc('cancel_job', { p_job_id: job.id }).single();
    expect(data).toMatchObject({ status: 'cancelled', finished_at: '2025-02-02T00:00:00+00:00' });
  });

  it('deletes a draft with its events and artifacts and answers the deleted row', async () => {
    const u = await newUser();
    const job = await newJob(u);
    await service().from('job_events').insert({ job_id: job.id, kind: 'log', message: 'x' });
    const added = await u.client.from('job_artifacts').insert({ job_id: job.id, kind: 'input', name: 'a', storage_path: `${job.id}/input/${crypto.randomUUID()}-a` });
    expect(added.error).toBeNull();
    const { data, error } = await u.client.from('jobs').delete().eq('id', job.id).select('id');
    expect(error).toBeNull();
    expect(data).toEqual([{ id: job.id }]);
    const left = await db().query('select (select count(*) from job_events where job_id = $1) + (select count(*) from job_artifacts where job_id = $1) as n', [job.id]);
    expect(Number(left.rows[0].n)).toBe(0);
  });

  it('inserts several rows at once and upserts by key for the service side', async () => {
    const svc = service();
    const ins = await svc.from('builtin_agents').insert([
      { id: 'bulk-a', name: { en: 'A' }, sort_order: 2 },
      { id: 'bulk-b', name: { en: 'B' }, sort_order: 1, efforts: ['low', 'high'] },
    ]).select('id, efforts');
    expect(ins.data).toEqual([{ id: 'bulk-a', efforts: null }, { id: 'bulk-b', efforts: ['low', 'high'] }]);
    const up = await svc.from('builtin_agents').upsert({ id: 'bulk-a', name: { en: 'A2' }, sort_order: 3 }).select().single();
    expect(up.data).toMatchObject({ id: 'bulk-a', name: { en: 'A2' }, sort_order: 3 });
  });
});

describe('browsers and the desktop shell', () => {
  it.each(['http://localhost:5173', 'corvane://localhost'])('answers a preflight from %s and exposes Content-Range', async (origin) => {
    const pre = await fetch(`${backend().url}/rest/v1/jobs`, {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'PATCH', 'access-control-request-headers': 'authorization, apikey, prefer, x-client-info' },
    });
    expect(pre.status).toBeLessThan(300);
    expect(pre.headers.get('access-control-allow-origin')).toBe(origin);
    expect(pre.headers.get('access-control-allow-methods')).toContain('PATCH');
    expect(pre.headers.get('access-control-allow-headers')).toContain('prefer');
    const res = await fetch(`${backend().url}/rest/v1/jobs?select=id`, { headers: { origin, apikey: backend().publishableKey } });
    expect(res.headers.get('access-control-allow-origin')).toBe(origin);
    expect(res.headers.get('access-control-expose-headers')).toContain('Content-Range');
    expect(res.headers.get('access-control-expose-headers')).toContain('X-Supabase-Api-Version');
  });

  it('lets anyone check an invitation code without a session', async () => {
    const { data, error } = await anon().rpc('invitation_valid', { p_code: 'nothing' });
    expect({ data, error }).toEqual({ data: false, error: null });
  });
});
