// Who may read a changed row, for the realtime feeds. The tables' policies
// decide, asked under the subscriber's own role and claims; but subscribers
// whose answer cannot differ share one question, so a worker update for a
// thousand signed-in users is one policy evaluation rather than a thousand.
import type pg from 'pg';
import type { Caller } from './keys.ts';

/**
 * What the read policy of each table with a change feed looks at, besides
 * the caller's role and whether the caller is an administrator:
 * - 'signed-in': nothing more (every signed-in user reads the same rows);
 * - 'owner': whether the caller owns the row (a job) or the row's job.
 * A table missing here is asked once per distinct set of claims.
 */
export const READ_POLICY_SHAPE: Readonly<Record<string, 'signed-in' | 'owner'>> = {
  workers: 'signed-in',
  jobs: 'owner',
  job_events: 'owner',
  job_artifacts: 'owner',
};

/** A changed row as the server reads it with its own rights. */
export interface ChangedRow {
  record: Record<string, unknown>;
  /** The user the row belongs to (a job's owner, or the owner of the row's job). */
  owner: string | null;
}

export async function readRow(pool: pg.Pool, table: string, id: string | number): Promise<ChangedRow | null> {
  const r = await pool.query<{ record: Record<string, unknown> | null; owner_id: string | null }>({
    name: 'realtime-read-row',
    text: 'select record, owner_id from corvane_realtime.read_row($1, $2)',
    values: [table, String(id)],
  });
  const row = r.rows[0];
  return row?.record ? { record: row.record, owner: row.owner_id } : null;
}

const isAdmin = (caller: Caller) => (caller.claims.app_metadata as { role?: unknown } | undefined)?.role === 'admin';

/**
 * The question a signed-in caller's visibility of the row comes down to:
 * callers with the same question get the same answer from the policies.
 */
export function questionOf(table: string, caller: Caller, owner: string | null): string {
  const shape = READ_POLICY_SHAPE[table];
  if (!shape) return `claims:${JSON.stringify(caller.claims)}`;
  const base = `${caller.role}:${isAdmin(caller) ? 'admin' : 'user'}`;
  if (shape === 'signed-in') return base;
  return `${base}:${owner !== null && caller.claims.sub === owner ? 'owner' : 'other'}`;
}

/**
 * Whether each caller may read the row `id` of `table` as it is now. The
 * service role reads everything and the anonymous role none of the tables
 * with a feed (it has no grant on them); every distinct question of the
 * signed-in callers is asked of the policies once, in one statement.
 */
export async function whoMayRead(
  pool: pg.Pool,
  table: string,
  id: string | number,
  owner: string | null,
  callers: Caller[],
): Promise<boolean[]> {
  const asked = new Map<string, number>(); // question -> index into claims
  const claims: string[] = [];
  const questions = callers.map((c) => {
    if (c.role !== 'authenticated') return null;
    const q = questionOf(table, c, owner);
    if (!asked.has(q)) {
      asked.set(q, claims.length);
      claims.push(JSON.stringify(c.claims));
    }
    return q;
  });
  let visible: (boolean | null)[] = [];
  if (claims.length) {
    const r = await pool.query<{ visible: boolean[] | null }>({
      name: 'realtime-read-change',
      text: 'select visible from corvane_realtime.read_change($1, $2, $3)',
      values: [table, String(id), claims],
    });
    visible = r.rows[0]?.visible ?? [];
  }
  return callers.map((c, i) => {
    if (c.role === 'service_role') return true;
    const q = questions[i];
    return q !== null && visible[asked.get(q)!] === true;
  });
}

/**
 * Whether a caller hears of a deleted row. It can no longer be read, so its
 * policies cannot be asked: a deleted job goes to its old owner only (its
 * policy's answer just before), a worker to every signed-in user.
 */
export function mayReadDeleted(table: string, owner: string | null, caller: Caller): boolean {
  if (caller.role === 'service_role') return true;
  if (caller.role !== 'authenticated') return false;
  return table !== 'jobs' || (owner !== null && caller.claims.sub === owner);
}
