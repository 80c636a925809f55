// Database access. Every request from a client runs in one transaction under
// the caller's role with the caller's claims set, as the hosted platform does,
// so that grants and row-level security decide what happens.
import pg from 'pg';
import type { Caller } from './keys.ts';

// Big integers (event ids) and numerics travel as JSON numbers built by the
// database itself; values read here directly stay text where pg would lose precision.
export type Client = pg.PoolClient;

/** A pool of connections to `databaseUrl`, its sessions named `name` in the database. */
export function createPool(databaseUrl: string, max: number, name: string): pg.Pool {
  const pool = new pg.Pool({
    connectionString: databaseUrl,
    application_name: name,
    max,
    // JSON timestamps then come out as 2025-01-01T10:00:00.123456+00:00.
    // The login role has no rights of its own: a session starts as the
    // service role (the server's own work); a request's transaction then
    // takes the caller's role.
    options: '-c role=service_role -c TimeZone=UTC -c statement_timeout=30s -c idle_in_transaction_session_timeout=60s',
    idleTimeoutMillis: 30_000,
    // A request waits this long for a connection, then answers 503.
    connectionTimeoutMillis: 10_000,
  });
  // An idle connection that breaks must not take the server down.
  pool.on('error', (err) => console.error(`[db] idle connection error: ${err.message}`));
  // Nor one that breaks while in use (its session ended by the database: a
  // restart, a fail-over): the statement on it fails, and so does its request.
  pool.on('connect', (client) => client.on('error', (err) => console.error(`[db] connection error: ${err.message}`)));
  return pool;
}

export async function inTransaction<T>(pool: pg.Pool, fn: (client: Client) => Promise<T>, readOnly = false): Promise<T> {
  const client = await pool.connect();
  let broken = false;
  try {
    await client.query(readOnly ? 'begin read only' : 'begin');
    const result = await fn(client);
    await client.query('commit');
    return result;
  } catch (err) {
    try {
      await client.query('rollback');
    } catch {
      broken = true;
    }
    throw err;
  } finally {
    client.release(broken);
  }
}

/** Switches the open transaction to the caller's role and claims. */
async function actAs(client: Client, caller: Caller): Promise<void> {
  await client.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [
    caller.role,
    JSON.stringify(caller.claims),
  ]);
}

/** Runs `fn` in one transaction as the caller; a read-only one changes nothing, whatever it runs. */
export async function asCaller<T>(pool: pg.Pool, caller: Caller, fn: (client: Client) => Promise<T>, readOnly = false): Promise<T> {
  return inTransaction(
    pool,
    async (client) => {
      await actAs(client, caller);
      return fn(client);
    },
    readOnly,
  );
}

export function isDbError(err: unknown): err is pg.DatabaseError {
  return err instanceof pg.DatabaseError;
}

/** The pool had no connection to give within its acquire timeout. */
export function isPoolTimeout(err: unknown): boolean {
  return err instanceof Error && !isDbError(err) && /timeout exceeded when trying to connect/i.test(err.message);
}
