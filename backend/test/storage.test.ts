// Job files and update files in storage.
import { request } from 'node:http';
import { beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { backend, client, db, ensureAgent, extraServer, newJob, newUser, service, until, type TestUser } from './helpers.ts';

const BUCKET = 'job-artifacts';
const LIMIT = 50 * 1024 * 1024;
/** The `<uuid>-` that starts every input file's name; `k` keeps names apart. */
const n = (k: number) => `00000000-0000-4000-8000-${String(k).padStart(12, '0')}`;

/**
 * A plain HTTP request to the storage API, as the given user, with the path
 * sent exactly as written (fetch would tidy up dot segments first).
 */
function raw(user: TestUser, method: string, path: string, body = '', headers: Record<string, string> = {}) {
  return new Promise<{ status: number; body: string }>((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: backend().port,
        method,
        path: `/storage/v1${path}`,
        headers: { apikey: backend().publishableKey, authorization: `Bearer ${user.accessToken}`, ...headers },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

describe('job files', () => {
  let alice: TestUser;
  let bob: TestUser;
  let draft: { id: string };

  beforeAll(async () => {
    await ensureAgent();
    [alice, bob] = await Promise.all([newUser(), newUser()]);
    draft = await newJob(alice);
  });

  it('stores a form upload and a raw upload and gives back the same bytes and type', async () => {
    const files = alice.client.storage.from(BUCKET);
    const a = await files.upload(`${draft.id}/input/${n(1)}-notes.md`, new Blob(['# hello\n'], { type: 'text/markdown' }), { upsert: false });
    expect(a.error).toBeNull();
    expect(a.data).toMatchObject({ path: `${draft.id}/input/${n(1)}-notes.md`, fullPath: `${BUCKET}/${draft.id}/input/${n(1)}-notes.md` });
    const bytes = new Uint8Array([0, 1, 2, 255, 254]);
    const b = await files.upload(`${draft.id}/input/${n(2)}-data.bin`, bytes, { contentType: 'application/x-test' });
    expect(b.error).toBeNull();

    const da = await files.download(`${draft.id}/input/${n(1)}-notes.md`);
    expect(await da.data!.text()).toBe('# hello\n');
    expect(da.data!.type).toBe('text/markdown');
    const db = await files.download(`${draft.id}/input/${n(2)}-data.bin`);
    expect(new Uint8Array(await db.data!.arrayBuffer())).toEqual(bytes);
    expect(db.data!.type).toBe('application/x-test');
  });

  it('never overwrites an object, with or without upsert', async () => {
    const files = alice.client.storage.from(BUCKET);
    const path = `${draft.id}/input/${n(3)}-once.txt`;
    expect((await files.upload(path, new Blob(['first']))).error).toBeNull();
    const again = await files.upload(path, new Blob(['second']));
    expect(again.error).toMatchObject({ status: 409, statusCode: '409', message: 'The resource already exists' });
    const forced = await files.upload(path, new Blob(['third']), { upsert: true });
    expect(forced.error).toMatchObject({ status: 403 });
    expect(await (await files.download(path)).data!.text()).toBe('first');
  });

  it.each([
    ['a dot-dot segment', `%2e%2e/%2e%2e/etc/passwd`],
    ['an encoded slash climbing out', `JOB/input/..%2F..%2Fx`],
    ['a backslash', `JOB/input/a%5C..%5Cb`],
    ['a control character', `JOB/input/a%00b`],
    ['an empty segment', `JOB//input/x`],
    ['a lone dot', `JOB/./input/x`],
  ])('refuses an object name with %s and stores nothing', async (_what, name) => {
    const known = (await db().query('select name from storage.objects where name like $1 || \'%\'', [draft.id])).rows.map((r) => r.name);
    const path = name.replace('JOB', draft.id);
    const up = await raw(alice, 'POST', `/object/${BUCKET}/${path}`, 'x', { 'content-type': 'text/plain' });
    expect(up.status).toBe(400);
    expect(JSON.parse(up.body)).toMatchObject({ statusCode: '400', error: 'InvalidKey' });
    const stored = await db().query("select name from storage.objects where name like $1 || '%' and name <> all ($2)", [draft.id, known]);
    expect(stored.rows).toEqual([]);
  });

  it('answers an object one may not see exactly like a missing one', async () => {
    const path = `${draft.id}/input/${n(4)}-private.txt`;
    await alice.client.storage.from(BUCKET).upload(path, new Blob(['secret']));
    const hidden = await raw(bob, 'GET', `/object/${BUCKET}/${path}`);
    const missing = await raw(bob, 'GET', `/object/${BUCKET}/${draft.id}/input/no-such-file.txt`);
    expect(hidden).toEqual(missing);
    expect(hidden.status).toBe(404);
    const viaCopy = await bob.client.storage.from(BUCKET).copy(path, `${draft.id}/input/${n(5)}-stolen.txt`);
    expect(viaCopy.error).toMatchObject({ status: 404, message: 'Object not found' });
  });

  it.each([
    ["another user's draft", (j: { other: string }) => `${j.other}/input/${n(0)}-x.txt`],
    ['a job that is no longer a draft', (j: { queued: string }) => `${j.queued}/input/${n(0)}-x.txt`],
    ['outside the input folder', (j: { own: string }) => `${j.own}/output/x.txt`],
    ['below the input folder', (j: { own: string }) => `${j.own}/input/deeper/${n(0)}-x.txt`],
    ['a name without the leading uuid', (j: { own: string }) => `${j.own}/input/x.txt`],
    ['a name with a character outside the safe set', (j: { own: string }) => `${j.own}/input/${n(0)}-a b.txt`],
  ])('refuses an upload into %s', async (_what, pathOf) => {
    const jobs = { own: draft.id, other: (await newJob(bob)).id, queued: (await newJob(alice, 'queued')).id };
    const { error } = await alice.client.storage.from(BUCKET).upload(pathOf(jobs as never), new Blob(['x']));
    expect(error).toMatchObject({ status: 403, message: 'new row violates row-level security policy' });
  });

  it('copies inside the bucket into a draft of the caller', async () => {
    const target = await newJob(alice);
    const files = alice.client.storage.from(BUCKET);
    await files.upload(`${draft.id}/input/${n(6)}-src.txt`, new Blob(['copy me'], { type: 'text/plain' }));
    const { error } = await files.copy(`${draft.id}/input/${n(6)}-src.txt`, `${target.id}/input/${n(7)}-dst.txt`);
    expect(error).toBeNull();
    const copied = await files.download(`${target.id}/input/${n(7)}-dst.txt`);
    expect(await copied.data!.text()).toBe('copy me');
    expect(copied.data!.type).toBe('text/plain');
    const twice = await files.copy(`${draft.id}/input/${n(6)}-src.txt`, `${target.id}/input/${n(7)}-dst.txt`);
    expect(twice.error).toMatchObject({ status: 409 });
  });

  it("removes the caller's draft files and silently skips the rest", async () => {
    const mine = await newJob(alice);
    const submitted = await newJob(alice);
    const theirs = await newJob(bob);
    await alice.client.storage.from(BUCKET).upload(`${mine.id}/input/${n(0)}-a.txt`, new Blob(['a']));
    await alice.client.storage.from(BUCKET).upload(`${submitted.id}/input/${n(0)}-b.txt`, new Blob(['b']));
    await bob.client.storage.from(BUCKET).upload(`${theirs.id}/input/${n(0)}-c.txt`, new Blob(['c']));
    await alice.client.rpc('submit_job', { p_job_id: submitted.id }).single();

    const { data, error } = await alice.client.storage
      .from(BUCKET)
      .remove([`${mine.id}/input/${n(0)}-a.txt`, `${submitted.id}/input/${n(0)}-b.txt`, `${theirs.id}/input/${n(0)}-c.txt`, 'no/such/file']);
    expect(error).toBeNull();
    expect(data!.map((o) => o.name)).toEqual([`${mine.id}/input/${n(0)}-a.txt`]);
    expect((await alice.client.storage.from(BUCKET).download(`${mine.id}/input/${n(0)}-a.txt`)).error).not.toBeNull();
    expect(await (await alice.client.storage.from(BUCKET).download(`${submitted.id}/input/${n(0)}-b.txt`)).data!.text()).toBe('b');
    expect(await (await bob.client.storage.from(BUCKET).download(`${theirs.id}/input/${n(0)}-c.txt`)).data!.text()).toBe('c');
  });

  it('lets the owner read the worker outputs of their job', async () => {
    const job = await newJob(alice, 'running');
    const path = `${job.id}/output/r1-report.md`;
    expect((await service().storage.from(BUCKET).upload(path, new Blob(['# done'], { type: 'text/markdown' }))).error).toBeNull();
    expect(await (await alice.client.storage.from(BUCKET).download(path)).data!.text()).toBe('# done');
    expect((await bob.client.storage.from(BUCKET).download(path)).error).toMatchObject({ status: 404 });
  });

  it('holds no database connection while bodies arrive: with more uploads in flight than connections, others are served', async () => {
    const uploads = 45; // more than the server's pool
    const tmp = join(backend().state, 'storage', 'tmp');
    const job = await newJob(alice);
    const inFlight = Array.from({ length: uploads }, (_, i) => {
      let finish!: () => void;
      const answer = new Promise<number>((resolve, reject) => {
        const req = request(
          {
            host: '127.0.0.1',
            port: backend().port,
            method: 'POST',
            path: `/storage/v1/object/${BUCKET}/${job.id}/input/${n(100 + i)}-slow.bin`,
            headers: { apikey: backend().publishableKey, authorization: `Bearer ${alice.accessToken}`, 'content-type': 'application/octet-stream' },
          },
          (res) => {
            res.resume();
            res.on('end', () => resolve(res.statusCode ?? 0));
          },
        );
        req.on('error', reject);
        req.write('first part ');
        finish = () => req.end('last part');
      });
      return { answer, finish: () => finish() };
    });
    // Every one of them is being received.
    await until(() => readdirSync(tmp).length >= uploads, 20_000, 'all uploads to be received');
    const read = await bob.client.from('jobs').select('id').limit(1);
    expect(read.error).toBeNull();
    const signIn = await client().auth.signInWithPassword({ email: bob.email, password: bob.password });
    expect(signIn.error).toBeNull();

    for (const u of inFlight) u.finish();
    expect(await Promise.all(inFlight.map((u) => u.answer))).toEqual(Array(uploads).fill(200));
    const stored = await db().query<{ n: string }>(
      "select count(*) as n from storage.objects where name like $1 and (metadata ->> 'size')::int = 20",
      [`${job.id}/input/%-slow.bin`],
    );
    expect(Number(stored.rows[0].n)).toBe(uploads);
  });

  it.each([
    ['a raw upload', 'application/octet-stream', 'some bytes'],
    ['a form upload', 'multipart/form-data; boundary=XyZ', '--XyZ\r\nContent-Disposition: form-data; name="file"; filename="a.bin"\r\n\r\nsome bytes'],
  ])('cuts off %s that stops sending, storing nothing', async (_, type, first) => {
    const tmp = join(backend().state, 'storage', 'tmp');
    const server = await extraServer({ CORVANE_UPLOAD_IDLE_MS: '300' });
    try {
      const job = await newJob(alice);
      const path = `${job.id}/input/${n(200)}-stalled.bin`;
      const port = Number(new URL(server.url).port);
      const ended = await new Promise<string>((resolve) => {
        const req = request(
          {
            host: '127.0.0.1',
            port,
            method: 'POST',
            path: `/storage/v1/object/${BUCKET}/${path}`,
            headers: { apikey: backend().publishableKey, authorization: `Bearer ${alice.accessToken}`, 'content-type': type },
          },
          (res) => resolve(`answered ${res.statusCode}`),
        );
        req.on('error', () => resolve('cut off'));
        req.on('close', () => resolve('cut off'));
        req.write(first); // and then nothing more
      });
      expect(ended).toBe('cut off');
      const rows = await db().query('select 1 from storage.objects where name = $1', [path]);
      expect(rows.rowCount).toBe(0);
      // nothing of it is left in the folder for files being received
      const partial = (f: string) => {
        try {
          return readFileSync(join(tmp, f), 'utf8') === 'some bytes';
        } catch {
          return false; // gone meanwhile
        }
      };
      await until(() => !readdirSync(tmp).some(partial), 5000, 'the partial file to go');
    } finally {
      await server.stop();
    }
  });

  it('accepts an object of exactly the size limit and refuses one byte more, storing nothing', async () => {
    const files = alice.client.storage.from(BUCKET);
    const exact = await files.upload(`${draft.id}/input/${n(8)}-big-exact.bin`, new Uint8Array(LIMIT), { contentType: 'application/octet-stream' });
    expect(exact.error).toBeNull();
    const over = await files.upload(`${draft.id}/input/${n(9)}-big-over.bin`, new Blob([new Uint8Array(LIMIT + 1)]));
    expect(over.error).toMatchObject({ status: 413, message: 'The object exceeded the maximum allowed size' });
    expect((await files.download(`${draft.id}/input/${n(9)}-big-over.bin`)).error).toMatchObject({ status: 404 });
    // the name is free again: nothing was left behind
    expect((await files.upload(`${draft.id}/input/${n(9)}-big-over.bin`, new Blob(['small']))).error).toBeNull();
  });
});

describe('update files', () => {
  const base = () => `${backend().url}/storage/v1/object/public/app-updates`;

  it('serves published files to anyone, with their length, and 404 for missing ones', async () => {
    const manifest = JSON.stringify({ version: '0.2.2', nativeApi: 1, url: 'web/0.2.2.zip', signature: 'x' });
    const put = await service().storage.from('app-updates').upload('web/latest.json', new Blob([manifest], { type: 'application/json' }), { upsert: true });
    expect(put.error).toBeNull();
    const again = await service().storage.from('app-updates').upload('web/latest.json', new Blob([manifest]), { upsert: true });
    expect(again.error).toBeNull();

    const get = await fetch(`${base()}/web/latest.json`, { cache: 'no-store' });
    expect(get.status).toBe(200);
    expect(get.headers.get('content-length')).toBe(String(Buffer.byteLength(manifest)));
    expect(await get.json()).toMatchObject({ version: '0.2.2' });
    const head = await fetch(`${base()}/web/latest.json`, { method: 'HEAD' });
    expect(head.status).toBe(200);
    expect(head.headers.get('content-length')).toBe(String(Buffer.byteLength(manifest)));
    expect((await fetch(`${base()}/desktop/latest.json`, { method: 'HEAD' })).status).toBe(404);
  });

  it('refuses writes by signed-in users', async () => {
    const u = await newUser();
    const { error } = await u.client.storage.from('app-updates').upload('web/latest.json', new Blob(['{}']), { upsert: true });
    expect(error).toMatchObject({ status: 403 });
  });

  it('does not serve private files through the public path', async () => {
    const u = await newUser();
    await ensureAgent();
    const job = await newJob(u);
    await u.client.storage.from(BUCKET).upload(`${job.id}/input/${n(0)}-p.txt`, new Blob(['p']));
    expect((await fetch(`${backend().url}/storage/v1/object/public/${BUCKET}/${job.id}/input/${n(0)}-p.txt`)).status).toBe(404);
  });
});
