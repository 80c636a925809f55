// Applies the database schema: first the local stand-ins for what a hosted
// project provides (backend/local, files numbered below 500), then the app's
// migrations (backend/migrations), then the local change capture (backend/local,
// 500 and up). Each file runs once, in its own transaction, and is recorded
// with its checksum. A migration that changed after it was applied is an
// error; the local files are written to be re-run and are applied again when
// they change.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import pg from 'pg';
import { SERVER_ROLE, loadConfig } from './settings.ts';

const backendDir = join(dirname(fileURLToPath(import.meta.url)), '..');

interface Step {
  name: string;
  sql: string;
  rerunnable: boolean;
}

function sqlFiles(folder: string): string[] {
  return readdirSync(join(backendDir, folder))
    .filter((f) => f.endsWith('.sql'))
    .sort();
}

export function plannedSteps(): Step[] {
  const read = (folder: string, f: string, rerunnable: boolean): Step => ({
    name: `${folder}/${f}`,
    sql: readFileSync(join(backendDir, folder, f), 'utf8'),
    rerunnable,
  });
  const local = sqlFiles('local');
  return [
    ...local.filter((f) => f < '500').map((f) => read('local', f, true)),
    ...sqlFiles('migrations').map((f) => read('migrations', f, false)),
    ...local.filter((f) => f >= '500').map((f) => read('local', f, true)),
  ];
}

async function ensureDatabase(url: string): Promise<void> {
  const target = new URL(url);
  const dbName = decodeURIComponent(target.pathname.slice(1));
  const admin = new URL(url);
  admin.pathname = '/postgres';
  const client = new pg.Client({ connectionString: admin.toString() });
  await client.connect();
  try {
    const found = await client.query('select 1 from pg_database where datname = $1', [dbName]);
    if (found.rowCount === 0) {
      await client.query(`create database ${pg.escapeIdentifier(dbName)} encoding 'UTF8' template template0`);
    }
  } finally {
    await client.end();
  }
}

/**
 * The server's login role: no rights of its own, a member of the three API
 * roles only (so it can become them, nothing else), with the given password.
 */
async function ensureServerRole(client: pg.Client, password: string): Promise<void> {
  const role = pg.escapeIdentifier(SERVER_ROLE);
  await client.query(`
    do $$
    begin
      if not exists (select 1 from pg_roles where rolname = ${pg.escapeLiteral(SERVER_ROLE)}) then
        create role ${role} login noinherit;
      end if;
    end
    $$`);
  await client.query(
    `alter role ${role} with login noinherit nosuperuser nocreatedb nocreaterole noreplication nobypassrls password ${pg.escapeLiteral(password)}`,
  );
  const granted = await client.query<{ rolname: string }>(
    `select r.rolname from pg_auth_members m join pg_roles r on r.oid = m.roleid join pg_roles u on u.oid = m.member where u.rolname = $1`,
    [SERVER_ROLE],
  );
  for (const { rolname } of granted.rows) {
    if (!['anon', 'authenticated', 'service_role'].includes(rolname)) await client.query(`revoke ${pg.escapeIdentifier(rolname)} from ${role}`);
  }
  await client.query(`grant anon, authenticated, service_role to ${role}`);
}

export async function migrate(url: string, log: (line: string) => void = () => {}, serverPassword?: string): Promise<number> {
  if (!process.env.CORVANE_DATABASE_URL) await ensureDatabase(url);
  const client = new pg.Client({ connectionString: url });
  await client.connect();
  let applied = 0;
  try {
    // One runner at a time, even when two stacks start against one database;
    // the bookkeeping table is made under the lock too.
    await client.query('select pg_advisory_lock(7310021)');
    await client.query(`
      create schema if not exists corvane_local;
      revoke all on schema corvane_local from public;
      create table if not exists corvane_local.applied (
        name text primary key,
        checksum text not null,
        applied_at timestamptz not null default now()
      )`);
    const done = new Map(
      (await client.query<{ name: string; checksum: string }>('select name, checksum from corvane_local.applied')).rows.map(
        (r) => [r.name, r.checksum],
      ),
    );
    for (const step of plannedSteps()) {
      const sum = createHash('sha256').update(step.sql).digest('hex');
      const previous = done.get(step.name);
      if (previous === sum) continue;
      if (previous && !step.rerunnable) {
        throw new Error(`migration ${step.name} changed after it was applied; add a new migration instead`);
      }
      await client.query('begin');
      try {
        await client.query(step.sql);
        await client.query(
          `insert into corvane_local.applied (name, checksum) values ($1, $2)
           on conflict (name) do update set checksum = excluded.checksum, applied_at = now()`,
          [step.name, sum],
        );
        await client.query('commit');
      } catch (err) {
        await client.query('rollback');
        throw new Error(`${step.name}: ${(err as Error).message}`);
      }
      log(`applied ${step.name}`);
      applied++;
    }
    if (serverPassword) await ensureServerRole(client, serverPassword);
  } finally {
    await client.end();
  }
  return applied;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const config = loadConfig();
  migrate(config.migrationUrl, (line) => console.log(`[migrate] ${line}`), config.serverDbPassword)
    .then((n) => console.log(`[migrate] ${n === 0 ? 'schema up to date' : `${n} file(s) applied`}`))
    .catch((err) => {
      console.error(`[migrate] ${(err as Error).message}`);
      process.exit(1);
    });
}
