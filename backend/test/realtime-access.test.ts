// The realtime feeds ask the tables' policies once per question rather than
// once per subscriber. This table holds that shortcut against the policies
// themselves: for every table with a feed, rows of a user and of an
// administrator, and every kind of caller, the answer the realtime server
// gives (all callers asked together, so most are answered through another
// caller's question) must be the answer the REST interface gives that caller.
import { beforeAll, describe, expect, it } from 'vitest';
import { decodeJwt } from 'jose';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { Caller } from '../server/keys.ts';
import { mayReadDeleted, questionOf, readRow, READ_POLICY_SHAPE, whoMayRead } from '../server/realtime-access.ts';
import { anon, db, ensureAgent, newJob, newUser, service, signToken, withToken, type TestUser } from './helpers.ts';

type Who = 'anon' | 'owner' | 'owner-2nd-session' | 'other' | 'other-2' | 'admin' | 'service';
type Table = 'jobs' | 'job_events' | 'job_artifacts' | 'workers';

interface Party {
  caller: Caller;
  client: SupabaseClient;
}

/** Who may read a row: [table, whose row, who asks, readable]. */
const cases: [Table, 'user' | 'admin', Who, boolean][] = [];
for (const table of ['jobs', 'job_events', 'job_artifacts'] as const) {
  for (const rowOf of ['user', 'admin'] as const) {
    const owner = (w: Who) => (rowOf === 'user' ? w === 'owner' || w === 'owner-2nd-session' : w === 'admin');
    for (const who of ['anon', 'owner', 'owner-2nd-session', 'other', 'other-2', 'admin', 'service'] as const) {
      cases.push([table, rowOf, who, who === 'service' || owner(who)]);
    }
  }
}
for (const who of ['anon', 'owner', 'owner-2nd-session', 'other', 'other-2', 'admin', 'service'] as const) {
  cases.push(['workers', 'user', who, who !== 'anon']);
}

describe('realtime visibility shortcut against the policies', () => {
  const parties = {} as Record<Who, Party>;
  const rows = {} as Record<`${Table}:${'user' | 'admin'}`, { id: string | number; owner: string | null }>;

  const signedIn = (u: TestUser, token = u.accessToken): Party => ({
    caller: { role: 'authenticated', claims: decodeJwt(token) as Caller['claims'] },
    client: withToken(token),
  });

  beforeAll(async () => {
    await ensureAgent();
    const [user, other, other2, admin] = await Promise.all([newUser(), newUser(), newUser(), newUser({ admin: true })]);
    // another session of the owner: a token with other claims
    const second = await signToken({ sub: user.id, email: user.email, app_metadata: {}, session_id: 'second' }, 600);
    parties.anon = { caller: { role: 'anon', claims: { role: 'anon' } }, client: anon() };
    parties.owner = signedIn(user);
    parties['owner-2nd-session'] = signedIn(user, second);
    parties.other = signedIn(other);
    parties['other-2'] = signedIn(other2);
    parties.admin = signedIn(admin);
    parties.service = { caller: { role: 'service_role', claims: { role: 'service_role' } }, client: service() };
    expect(parties.owner.caller.claims).not.toEqual(parties['owner-2nd-session'].caller.claims);

    for (const [rowOf, u] of [['user', user], ['admin', admin]] as const) {
      const job = await newJob(u, 'running');
      const event = (await service().from('job_events').insert({ job_id: job.id, kind: 'log', message: 'x' }).select().single()).data!;
      const artifact = (
        await service()
          .from('job_artifacts')
          .insert({ job_id: job.id, kind: 'output', name: 'r.md', storage_path: `${job.id}/output/1-r.md`, size_bytes: 1 })
          .select()
          .single()
      ).data!;
      rows[`jobs:${rowOf}`] = { id: job.id, owner: u.id };
      rows[`job_events:${rowOf}`] = { id: event.id, owner: u.id };
      rows[`job_artifacts:${rowOf}`] = { id: artifact.id, owner: u.id };
    }
    const worker = (await service().from('workers').insert({ name: 'visibility' }).select().single()).data!;
    rows['workers:user'] = { id: worker.id, owner: null };
  });

  it('covers every table with a feed', () => {
    expect(new Set(cases.map(([table]) => table))).toEqual(new Set(Object.keys(READ_POLICY_SHAPE)));
  });

  it('reads each changed row with its owner, with the server’s rights', async () => {
    for (const [key, row] of Object.entries(rows)) {
      const read = await readRow(db(), key.split(':')[0], row.id);
      expect(read?.record.id, key).toBe(row.id);
      expect(read?.owner ?? null, key).toBe(row.owner);
    }
  });

  it.each([...new Set(cases.map(([t, r]) => `${t}:${r}`))])('%s: the shortcut answers every caller as the policy does', async (key) => {
    const [table, rowOf] = key.split(':') as [Table, 'user' | 'admin'];
    const row = rows[`${table}:${rowOf}`];
    const mine = cases.filter(([t, r]) => t === table && r === rowOf);
    const callers = mine.map(([, , who]) => parties[who].caller);
    const shortcut = await whoMayRead(db(), table, row.id, row.owner, callers);
    // fewer questions than signed-in callers: the shortcut really is taken
    const signedInCallers = callers.filter((c) => c.role === 'authenticated');
    expect(new Set(signedInCallers.map((c) => questionOf(table, c, row.owner))).size).toBeLessThan(signedInCallers.length);

    for (const [i, [, , who, readable]] of mine.entries()) {
      const r = await parties[who].client.from(table).select('id').eq('id', row.id);
      const policy = !r.error && (r.data ?? []).length === 1;
      expect({ who, policy }).toEqual({ who, policy: readable });
      expect({ who, shortcut: shortcut[i] }).toEqual({ who, shortcut: readable });
      if (table === 'jobs' || table === 'workers') {
        // a deleted row can no longer be asked: the rule for deletes gives the policy's answer from before
        expect({ who, deleted: mayReadDeleted(table, row.owner, parties[who].caller) }).toEqual({ who, deleted: readable });
      }
    }
  });
});
