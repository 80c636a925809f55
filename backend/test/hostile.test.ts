// Requests an attacker would send: each row is the request exactly as it goes
// over the wire, the answer it must get, and a check that nothing was stored
// or changed meanwhile.
import { readFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import pg from 'pg';
import { SignJWT } from 'jose';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AGENT, backend, db, ensureAgent, extraServer, newJob, newUser, service, type TestUser } from './helpers.ts';

interface Fixture {
  attacker: TestUser;
  victim: TestUser;
  draft: string;
  queued: string;
  theirDraft: string;
  theirInput: string;
  /** A draft of the attacker's naming an engine that no worker offers. */
  unrunnable: string;
}

interface Answer {
  status: number;
  text: string;
  json: Record<string, unknown> | null;
}

/**
 * One HTTP request with the target sent exactly as written. A body goes with
 * its length, or in chunks without one when `chunked`.
 */
function send(method: string, target: string, headers: Record<string, string> = {}, body?: string | Buffer, chunked = false): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: backend().port, method, path: target, headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json: Record<string, unknown> | null = null;
        try {
          json = JSON.parse(text);
        } catch {
          // not JSON
        }
        resolve({ status: res.statusCode ?? 0, text, json });
      });
    });
    req.on('error', reject);
    if (chunked && body !== undefined) {
      req.write(body);
      req.end();
    } else req.end(body);
  });
}

const anonymous = (extra: Record<string, string> = {}) => ({ apikey: backend().publishableKey, 'content-type': 'application/json', ...extra });

/** `[{},{},…]` of about `bytes` bytes. */
const emptyObjects = (bytes: number) => `[${'{},'.repeat(Math.floor(bytes / 3))}{}]`;

const asUser = (u: TestUser, extra: Record<string, string> = {}) => ({
  apikey: backend().publishableKey,
  authorization: `Bearer ${u.accessToken}`,
  'content-type': 'application/json',
  ...extra,
});

const uuid = () => crypto.randomUUID();

/** What the attack could have touched: the two users' jobs, rows and files. */
async function footprint(f: Fixture): Promise<unknown> {
  const owners = [f.attacker.id, f.victim.id];
  const r = await db().query(
    `select json_build_object(
       'jobs', (select json_agg(json_build_object('id', id, 'status', status, 'title', title) order by id)
                from public.jobs where owner_id = any ($1::uuid[])),
       'artifacts', (select json_agg(a.storage_path order by a.storage_path)
                     from public.job_artifacts a join public.jobs j on j.id = a.job_id where j.owner_id = any ($1::uuid[])),
       'objects', (select json_agg(o.name order by o.name) from storage.objects o
                   where split_part(o.name, '/', 1) in (select id::text from public.jobs where owner_id = any ($1::uuid[]))),
       'events', (select count(*) from public.job_events e join public.jobs j on j.id = e.job_id where j.owner_id = any ($1::uuid[])),
       'users', (select json_agg(email order by email) from auth.users where email like '%@hostile.test'),
       'profiles', (select json_agg(json_build_object('id', id, 'name', display_name) order by id) from public.profiles where id = any ($1::uuid[]))
     ) as f`,
    [owners],
  );
  return r.rows[0].f;
}

interface Hostile {
  what: string;
  send: (f: Fixture) => Promise<Answer>;
  status: number;
  /** The answer's message (`message`, else `msg`); null for an answer without a body (HEAD). */
  message: RegExp | null;
}

const rest = (f: Fixture, method: string, path: string, body?: unknown, extra: Record<string, string> = {}) =>
  send(method, `/rest/v1${path}`, asUser(f.attacker, extra), body === undefined ? undefined : JSON.stringify(body));

const signUp = (email: string, code: unknown, extra: Record<string, unknown> = {}) =>
  send('POST', '/auth/v1/signup', anonymous(), JSON.stringify({ email, password: 'long enough', data: { invite_code: code }, ...extra }));

/** A token signed with the real secret, for the attacker, with claims changed (undefined leaves one out). */
async function token(f: Fixture, change: Record<string, unknown>): Promise<string> {
  const now = Math.floor(Date.now() / 1000);
  const claims: Record<string, unknown> = { aud: 'authenticated', role: 'authenticated', sub: f.attacker.id, iat: now, exp: now + 600, ...change };
  for (const k of Object.keys(claims)) if (claims[k] === undefined) delete claims[k];
  return new SignJWT(claims).setProtectedHeader({ alg: 'HS256', typ: 'JWT' }).sign(new TextEncoder().encode(backend().jwtSecret));
}

const readJobs = (bearer: string) => send('GET', '/rest/v1/jobs?select=id', { ...anonymous(), authorization: `Bearer ${bearer}` });

const inputRow = (f: Fixture, storagePath: string) =>
  rest(f, 'POST', '/job_artifacts', { job_id: f.draft, kind: 'input', name: 'a.txt', storage_path: storagePath });

/** Writes as the database's owner with no trigger firing: rows as they may stand from before a rule. */
async function aroundTheRules(write: (c: pg.PoolClient) => Promise<void>): Promise<void> {
  const c = await db().connect();
  try {
    await c.query('begin');
    await c.query("set local session_replication_role = 'replica'");
    await write(c);
    await c.query('commit');
  } catch (e) {
    await c.query('rollback');
    throw e;
  } finally {
    c.release();
  }
}

/** A connection as the server's own login role. */
async function serverLogin(): Promise<pg.Client> {
  const settings = JSON.parse(readFileSync(join(backend().state, 'settings.json'), 'utf8'));
  const own = new pg.Client({ connectionString: `postgres://corvane_server:${settings.server_db_password}@127.0.0.1:${backend().pgPort}/corvane` });
  await own.connect();
  return own;
}

const hostile: Hostile[] = [
  // Input rows and objects: only `<job>/input/<uuid>-<safe name>`.
  {
    what: "an input row that climbs with backslashes into another user's folder",
    send: (f) => inputRow(f, `${f.draft}/input/..\\..\\${f.theirInput.replaceAll('/', '\\')}`),
    status: 403,
    message: /row-level security policy for table "job_artifacts"/,
  },
  {
    what: 'an input row whose name carries a query',
    send: (f) => inputRow(f, `${f.draft}/input/${uuid()}-a.txt?select=*`),
    status: 403,
    message: /row-level security policy for table "job_artifacts"/,
  },
  {
    what: 'an input row with percent-encoded steps up',
    send: (f) => inputRow(f, `${f.draft}/input/${uuid()}-%2e%2e%2f%2e%2e%2fauth%2fv1%2fadmin%2fusers`),
    status: 403,
    message: /row-level security policy for table "job_artifacts"/,
  },
  {
    what: 'an input row with a fragment',
    send: (f) => inputRow(f, `${f.draft}/input/${uuid()}-a#b`),
    status: 403,
    message: /row-level security policy for table "job_artifacts"/,
  },
  {
    what: 'an input object not named in the clients’ form',
    send: (f) =>
      send('POST', `/storage/v1/object/job-artifacts/${f.draft}/input/notes.txt`, asUser(f.attacker, { 'content-type': 'text/plain' }), 'x'),
    status: 403,
    message: /new row violates row-level security policy/,
  },
  {
    what: 'an input object whose name holds a percent sign',
    send: (f) =>
      send('POST', `/storage/v1/object/job-artifacts/${f.draft}/input/${uuid()}-a%2525b.txt`, asUser(f.attacker, { 'content-type': 'text/plain' }), 'x'),
    status: 403,
    message: /new row violates row-level security policy/,
  },
  {
    what: "a 10 MiB upload into another user's draft",
    send: (f) =>
      send('POST', `/storage/v1/object/job-artifacts/${f.theirDraft}/input/${uuid()}-big.bin`, asUser(f.attacker, { 'content-type': 'application/octet-stream' }), Buffer.alloc(10 << 20)),
    status: 403,
    message: /new row violates row-level security policy/,
  },

  // Bodies: bounded before they are parsed, and not read at all without the right to write.
  {
    what: 'an anonymous 2 MiB insert into jobs',
    send: () => send('POST', '/rest/v1/jobs', anonymous(), emptyObjects(2 << 20)),
    status: 401,
    message: /^permission denied for table jobs$/,
  },
  {
    what: 'an anonymous 2 MiB call of a procedure only users may call',
    send: () => send('POST', '/rest/v1/rpc/submit_job', anonymous(), emptyObjects(2 << 20), true),
    status: 401,
    message: /^permission denied for function submit_job$/,
  },
  {
    what: 'a 2 MiB insert by a user, with its length',
    send: (f) => send('POST', '/rest/v1/jobs', asUser(f.attacker), emptyObjects(2 << 20)),
    status: 413,
    message: /^Request body is too large: at most 1048576 bytes$/,
  },
  {
    what: 'a 2 MiB insert by a user, in chunks without a length',
    send: (f) => send('POST', '/rest/v1/jobs', asUser(f.attacker), emptyObjects(2 << 20), true),
    status: 413,
    message: /^Request body is too large: at most 1048576 bytes$/,
  },
  {
    what: 'a 2 MiB update by a user',
    send: (f) => send('PATCH', `/rest/v1/profiles?id=eq.${f.attacker.id}`, asUser(f.attacker), JSON.stringify({ display_name: 'x'.repeat(2 << 20) })),
    status: 413,
    message: /^Request body is too large/,
  },
  {
    what: 'an insert of 1001 rows',
    send: (f) => rest(f, 'POST', '/jobs', Array.from({ length: 1001 }, (_, i) => ({ title: `t${i}`, builtin_agent: AGENT }))),
    status: 413,
    message: /^Too many rows in one request: at most 1000$/,
  },

  // The queue: jobs that no worker can run are refused, and claiming is for workers only.
  {
    what: 'a submit of a job whose engine no worker offers',
    send: (f) => rest(f, 'POST', '/rpc/submit_job', { p_job_id: f.unrunnable }),
    status: 400,
    message: /^No worker offers the engine "no-such-engine" for this job$/,
  },
  {
    what: 'a user calling the procedure that claims jobs for a worker',
    send: (f) => rest(f, 'POST', '/rpc/claim_job', { p_worker_id: uuid() }),
    status: 403,
    message: /^permission denied for function claim_job$/,
  },

  // Procedures over GET and HEAD only read.
  {
    what: 'a HEAD that would submit a draft',
    send: (f) => send('HEAD', `/rest/v1/rpc/submit_job?p_job_id=${f.draft}`, asUser(f.attacker)),
    status: 405,
    message: null,
  },
  {
    what: 'a GET that would cancel a queued job',
    send: (f) => send('GET', `/rest/v1/rpc/cancel_job?p_job_id=${f.queued}`, asUser(f.attacker)),
    status: 405,
    message: /^cannot execute .* in a read-only transaction$/,
  },

  // Sign-up tells nothing about which addresses are registered.
  {
    what: 'a sign-up with a registered address and a made-up code',
    send: (f) => signUp(f.victim.email, 'NOSUCHCODE'),
    status: 422,
    message: /^Invitation code is not valid/,
  },
  {
    what: 'a sign-up with a free address and a made-up code',
    send: () => signUp(`free-${uuid().slice(0, 8)}@hostile.test`, 'NOSUCHCODE'),
    status: 422,
    message: /^Invitation code is not valid/,
  },

  // Tokens: they must end, and a user's must be meant for this service.
  {
    what: 'a user token without an expiry',
    send: async (f) => readJobs(await token(f, { exp: undefined })),
    status: 401,
    message: /^JWT has no expiry$/,
  },
  {
    what: 'a user token for another audience',
    send: async (f) => readJobs(await token(f, { aud: 'someone-else' })),
    status: 401,
    message: /audience/,
  },
  {
    what: 'a user token without an audience, used at sign-out',
    send: async (f) => send('POST', '/auth/v1/logout', { ...anonymous(), authorization: `Bearer ${await token(f, { aud: undefined })}` }),
    status: 403,
    message: /audience/,
  },

  // Malformed input: a clear 400, nothing stored.
  {
    what: 'a sign-in with a NUL in the address',
    send: () => send('POST', '/auth/v1/token?grant_type=password', anonymous(), JSON.stringify({ email: 'a\u0000@hostile.test', password: 'long enough' })),
    status: 400,
    message: /^Text in the request may not contain NUL characters$/,
  },
  {
    what: 'a sign-up with a NUL in the address',
    send: () => signUp(`nul\u0000-${uuid().slice(0, 8)}@hostile.test`, 'NOSUCHCODE'),
    status: 400,
    message: /NUL/,
  },
  {
    what: 'a sign-up with a NUL in the metadata',
    send: () => signUp(`meta-${uuid().slice(0, 8)}@hostile.test`, 'NOSUCHCODE\u0000', { data: { display_name: 'a\u0000b', invite_code: 'X' } }),
    status: 400,
    message: /NUL/,
  },
  {
    what: 'a request target that is no path',
    send: () => send('GET', '//[', anonymous()),
    status: 400,
    message: /^invalid request target/,
  },
  {
    what: 'a REST body that is not UTF-8',
    send: (f) => send('PATCH', `/rest/v1/profiles?id=eq.${f.attacker.id}`, asUser(f.attacker), Buffer.from([...Buffer.from('{"display_name":"a'), 0xff, 0xfe, ...Buffer.from('"}')])),
    status: 400,
    message: /^Empty or invalid json$/,
  },
  {
    what: 'a sign-up body that is not UTF-8',
    send: () => send('POST', '/auth/v1/signup', anonymous(), Buffer.from([...Buffer.from('{"email":"x'), 0xc3, ...Buffer.from('@hostile.test","password":"long enough"}')])),
    status: 400,
    message: /not valid UTF-8/,
  },
  {
    what: 'a REST insert with a NUL in a text',
    send: (f) => rest(f, 'POST', '/jobs', { title: 'a\u0000b', builtin_agent: AGENT }),
    status: 400,
    message: /Unicode|0x00/,
  },
];

describe('hostile requests', () => {
  let f: Fixture;

  beforeAll(async () => {
    await ensureAgent();
    const [attacker, victim] = await Promise.all([newUser(), newUser()]);
    const [draft, theirDraft, queued, unrunnable] = await Promise.all([
      newJob(attacker),
      newJob(victim),
      newJob(attacker, 'queued'),
      newJob(attacker, 'draft', { engine: 'no-such-engine' }),
    ]);
    const theirInput = `${theirDraft.id}/input/${uuid()}-secret.txt`;
    const up = await victim.client.storage.from('job-artifacts').upload(theirInput, new Blob(['secret']));
    expect(up.error).toBeNull();
    f = { attacker, victim, draft: draft.id, queued: queued.id, theirDraft: theirDraft.id, theirInput, unrunnable: unrunnable.id };
  });

  it.each(hostile.map((h) => [h.what, h] as const))('%s', async (_, h) => {
    const before = await footprint(f);
    const answer = await h.send(f);
    expect({ status: answer.status, text: answer.text.slice(0, 300) }).toMatchObject({ status: h.status });
    if (h.message) expect(String(answer.json?.message ?? answer.json?.msg ?? '')).toMatch(h.message);
    else expect(answer.text).toBe('');
    expect(await footprint(f)).toEqual(before);
  });

  it('answers a sign-up with a bad code alike for registered and free addresses', async () => {
    const taken = await signUp(f.victim.email, 'NOSUCHCODE');
    const free = await signUp(`free-${uuid().slice(0, 8)}@hostile.test`, 'NOSUCHCODE');
    expect(taken.status).toBe(free.status);
    expect(taken.json).toEqual(free.json);
    expect(taken.json).toMatchObject({ error_code: 'invite_invalid' });
  });

  it('keeps answering after a realtime upgrade to a target that is no path', async () => {
    const answer = await send('GET', '//[', { ...anonymous(), connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==' }).catch(
      () => null,
    );
    expect(answer?.status ?? 400).toBe(400);
    expect((await send('GET', '/health')).status).toBe(200);
  });

  it('serves requests through a login role with no rights of its own that can only become the API roles', async () => {
    expect((await send('GET', '/rest/v1/jobs?select=id', asUser(f.attacker))).status).toBe(200);
    const sessions = await db().query<{ usename: string }>(
      "select distinct usename from pg_stat_activity where datname = current_database() and usename <> 'postgres'",
    );
    expect(sessions.rows.map((r) => r.usename)).toEqual(['corvane_server']);
    const own = await serverLogin();
    try {
      const refused = async (sql: string) => (await own.query(sql).then(() => null, (e: { code?: string }) => e.code ?? 'error'));
      // As itself (SQL that switches the role back ends up here): nothing.
      await own.query('reset role');
      expect(await refused('select count(*) from auth.users')).toBe('42501');
      expect(await refused('select count(*) from public.invitations')).toBe('42501');
      expect(await refused("copy (select 1) to program 'true'")).toBe('42501');
      expect(await refused('set role postgres')).toBe('42501');
      expect(await own.query('set role service_role').then(() => 'ok')).toBe('ok');
    } finally {
      await own.end();
    }
  });

  it('claims a runnable job of another user behind 300 queued jobs that no worker can run', async () => {
    // A worker of its own: one engine, one agent (both names of this test alone).
    const engine = `engine-${uuid().slice(0, 8)}`;
    const agent = `agent-${uuid().slice(0, 8)}`;
    const worker = uuid();
    const other = uuid();
    const made = await service()
      .from('builtin_agents')
      .upsert({ id: agent, name: { 'zh-CN': '测试', en: 'Test' }, input_extensions: ['.txt'] });
    expect(made.error).toBeNull();
    const workers = await service()
      .from('workers')
      .insert([
        { id: worker, name: 'hostile-worker', status: 'idle', engines: [engine, 'logged-out'], capabilities: { builtin_agents: [agent] },
          engine_status: { 'logged-out': { subscription: { kind: 'none', label: '' } } } },
        { id: other, name: 'hostile-other', status: 'offline', engines: [engine], capabilities: { builtin_agents: [agent, AGENT] } },
      ]);
    expect(workers.error).toBeNull();

    // The flood, first in the queue (high priority, older): meant for another
    // worker, for an agent or an engine this worker lacks, for an engine it has logged out.
    const flooder = await newUser();
    const kinds = [
      { target_worker_id: other, builtin_agent: agent },
      { builtin_agent: AGENT },
      { builtin_agent: agent, engine: 'no-such-engine' },
      { builtin_agent: agent, engine: 'logged-out' },
    ];
    const rows = Array.from({ length: 300 }, (_, i) => ({ title: `flood ${i}`, priority: 1, ...kinds[i % kinds.length] }));
    // Queued as if before jobs with an engine nobody offers were refused; written
    // without the change feed, so that 300 changes do not hold up the realtime
    // tests running beside this one.
    await aroundTheRules(async (c) => {
      const inserted = await c.query(
        `insert into public.jobs (owner_id, title, priority, status, builtin_agent, engine, target_worker_id)
         select $1, r.title, r.priority, 'queued', r.builtin_agent, r.engine, r.target_worker_id
           from jsonb_to_recordset($2::jsonb) as r(title text, priority int, builtin_agent text, engine text, target_worker_id uuid)`,
        [flooder.id, JSON.stringify(rows)],
      );
      expect(inserted.rowCount).toBe(300);
    });

    try {
      // Another user's job that this worker can run; its engine is offered, so it is submitted.
      const theirs = await newJob(f.victim, 'draft', { builtin_agent: agent, engine, priority: 1 });
      const submitted = await f.victim.client.rpc('submit_job', { p_job_id: theirs.id }).single();
      expect(submitted.error).toBeNull();

      const claimed = await service().rpc('claim_job', { p_worker_id: worker });
      expect(claimed.error).toBeNull();
      expect(claimed.data).toEqual([expect.objectContaining({ id: theirs.id, status: 'claimed', worker_id: worker })]);
      const again = await service().rpc('claim_job', { p_worker_id: worker });
      expect(again.data).toEqual([]);
      const flood = await db().query('select status, worker_id, count(*)::int as n from public.jobs where owner_id = $1 group by 1, 2', [flooder.id]);
      expect(flood.rows).toEqual([{ status: 'queued', worker_id: null, n: 300 }]);
    } finally {
      await aroundTheRules(async (c) => {
        await c.query("update public.jobs set status = 'cancelled' where owner_id = $1", [flooder.id]);
      });
      await service().from('workers').delete().in('id', [worker, other]);
    }
  });

  it('gives the service role rows to read and write, not the power to empty tables, add triggers or set sequences', async () => {
    const own = await serverLogin();
    try {
      const tables = (await db().query<{ t: string }>("select tablename as t from pg_tables where schemaname = 'public' order by 1")).rows.map((r) => r.t);
      expect(tables).toContain('jobs');
      // Each attempt in a transaction that is rolled back, on a lock wait that
      // is short: should one be let through, the shared tables are left as they were.
      await own.query("begin; set local role service_role; set local lock_timeout = '5s'");
      const attempt = async (sql: string) => {
        await own.query('savepoint attempt');
        const code = await own.query(sql).then(() => 'done', (e: { code?: string }) => e.code ?? 'error');
        await own.query('rollback to savepoint attempt');
        return code;
      };
      const attempts: [string, string][] = [
        ...tables.flatMap((t): [string, string][] => [
          [`truncate public.${t}`, 'truncate'],
          [`create trigger hostile after insert on public.${t} for each row execute function public.handle_new_user()`, 'trigger'],
        ]),
        // (to the value it has: a sequence does not roll back)
        ["select setval('public.job_events_id_seq', (select last_value from public.job_events_id_seq))", 'setval'],
      ];
      const answers = [];
      for (const [sql] of attempts) answers.push([sql, await attempt(sql)]);
      expect(answers).toEqual(attempts.map(([sql]) => [sql, '42501']));
      // what the server and the worker side do still works
      expect(await attempt('select count(*) from public.jobs')).toBe('done');
      expect(await attempt("insert into public.workers (name) values ('service-role-rights')")).toBe('done');
      expect(await attempt("update public.workers set status = status where name = 'service-role-rights'")).toBe('done');
      expect(await attempt("delete from public.workers where name = 'service-role-rights'")).toBe('done');
    } finally {
      await own.query('rollback').catch(() => undefined);
      await own.end();
    }
  });

  it('still answers a procedure that only reads over GET', async () => {
    const answer = await send('GET', '/rest/v1/rpc/invitation_valid?p_code=NOSUCHCODE', anonymous());
    expect(answer).toMatchObject({ status: 200, json: false });
  });

  it('still takes an input in the clients’ form', async () => {
    const path = `${f.draft}/input/${uuid()}-notes_v2.tar.gz`;
    const up = await f.attacker.client.storage.from('job-artifacts').upload(path, new Blob(['ok']));
    expect(up.error).toBeNull();
    const row = await f.attacker.client.from('job_artifacts').insert({ job_id: f.draft, kind: 'input', name: 'notes v2.tar.gz', storage_path: path }).select().single();
    expect(row.error).toBeNull();
  });

  it('keeps its memory and answers others while five anonymous 32 MiB bodies arrive at once', async () => {
    const pid = Number((await send('GET', '/health')).json!.pid);
    const rss = () => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]) * 1024;
    const before = rss();
    let peak = before;
    let sending = true;
    const sampler = (async () => {
      while (sending) {
        peak = Math.max(peak, rss());
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    const body = emptyObjects(32 << 20);
    const answers = Promise.all(Array.from({ length: 5 }, (_, i) => send('POST', '/rest/v1/jobs', anonymous(), body, i % 2 === 1)));
    const health = await send('GET', '/health');
    const list = await f.attacker.client.from('jobs').select('id').eq('id', f.draft);
    const statuses = (await answers).map((a) => a.status);
    sending = false;
    await sampler;
    expect(statuses).toEqual([401, 401, 401, 401, 401]);
    expect(health.status).toBe(200);
    expect(list.data).toEqual([{ id: f.draft }]);
    expect(peak - before).toBeLessThan(150 * 1024 * 1024);
  });
});

describe('inputs of a job, bounded', () => {
  const MiB = 1024 * 1024;
  let user: TestUser;

  beforeAll(async () => {
    await ensureAgent();
    user = await newUser();
  });

  const row = (job: string, size: number | null) => ({
    job_id: job,
    kind: 'input',
    name: 'a.txt',
    storage_path: `${job}/input/${crypto.randomUUID()}-a.txt`,
    size_bytes: size,
  });
  const inputCount = async (job: string) =>
    Number((await db().query('select count(*) from public.job_artifacts where job_id = $1', [job])).rows[0].count);

  it.each([
    ['a 21st input', Array(20).fill(1), [1], /^A job takes at most 20 input files$/],
    ['21 inputs in one request', [], Array(21).fill(1), /^A job takes at most 20 input files$/],
    ['inputs adding up to more than 500 MB', Array(10).fill(50 * MiB), [1], /^The input files of a job may add up to at most 500 MB$/],
    ['an input larger than one stored object may be', [], [50 * MiB + 1], /^An input file may be at most 50 MB$/],
  ] as const)('refuses %s', async (_, before, added, message) => {
    const job = (await newJob(user)).id;
    if (before.length > 0) expect((await user.client.from('job_artifacts').insert(before.map((size) => row(job, size)))).error).toBeNull();
    const answer = await user.client.from('job_artifacts').insert(added.map((size) => row(job, size)));
    expect(answer.status).toBe(400);
    expect(answer.error?.message).toMatch(message);
    expect(await inputCount(job)).toBe(before.length);
  });

  it('refuses to submit a draft whose inputs were recorded past the bounds', async () => {
    const job = (await newJob(user)).id;
    // Rows from before the rule.
    await aroundTheRules(async (c) => {
      for (let i = 0; i < 21; i++) {
        await c.query("insert into public.job_artifacts (job_id, kind, name, storage_path, size_bytes) values ($1, 'input', 'a.txt', $2, 1)", [
          job,
          `${job}/input/${crypto.randomUUID()}-a.txt`,
        ]);
      }
    });
    const submitted = await user.client.rpc('submit_job', { p_job_id: job }).single();
    expect(submitted.error?.message).toBe('A job takes at most 20 input files');
    expect((await db().query('select status from public.jobs where id = $1', [job])).rows[0].status).toBe('draft');
  });

  it('still takes 20 inputs that add up to exactly 500 MB, and submits them', async () => {
    const job = (await newJob(user)).id;
    const sizes = [...Array(10).fill(50 * MiB), ...Array(10).fill(0)];
    expect((await user.client.from('job_artifacts').insert(sizes.map((size) => row(job, size)))).error).toBeNull();
    const submitted = await user.client.rpc('submit_job', { p_job_id: job }).single();
    expect(submitted.error).toBeNull();
    expect(submitted.data).toMatchObject({ status: 'queued' });
  });
});

describe('the server’s database sessions ended under load', () => {
  let server: Awaited<ReturnType<typeof extraServer>>;

  beforeAll(async () => {
    server = await extraServer({ CORVANE_REALTIME_PROCESSES: '1' });
  });

  afterAll(async () => {
    await server?.stop();
  });

  it('keeps serving when the database ends its sessions while requests are in flight', async () => {
    const port = new URL(server.url).port;
    const call = (path: string) => fetch(`${server.url}${path}`, { headers: anonymous() }).then((r) => r.status, () => 0);
    const read = () => call('/rest/v1/rpc/invitation_valid?p_code=NOSUCHCODE');
    let ended = 0;
    // as a database restart or a fail-over would, five times over a hundred requests each
    for (let round = 0; round < 5; round++) {
      const calls = Promise.all(Array.from({ length: 100 }, read));
      const r = await db().query<{ n: number }>(
        'select count(*) filter (where pg_terminate_backend(pid))::int as n from pg_stat_activity where application_name like $1',
        [`corvane % (port ${port},%`],
      );
      ended += r.rows[0].n;
      await calls;
    }
    expect(ended).toBeGreaterThan(0);
    // the server is still there, and reads work again on fresh connections
    await expect.poll(read, { timeout: 10_000 }).toBe(200);
    expect(await call('/health')).toBe(200);
  });
});
