// What the REST interface may name: the tables of schema `public` with their
// columns, and its functions with their argument names. Identifiers in a
// request are only ever taken from here (and then quoted), never from the
// request text itself.
import type pg from 'pg';

export interface Column {
  name: string;
  /** type name as the change feed reports it: uuid, text, int8, _text, ... */
  udt: string;
  /** full SQL type, for casts */
  sqlType: string;
}

export interface Table {
  name: string;
  columns: Map<string, Column>;
  order: string[];
  primaryKey: string[];
  /** API roles that may insert into (any column of) the table. */
  inserters: Set<string>;
  /** API roles that may update (any column of) the table. */
  updaters: Set<string>;
}

export interface FunctionArg {
  name: string;
  sqlType: string;
  hasDefault: boolean;
}

export interface Fn {
  name: string;
  args: FunctionArg[];
  returnsSet: boolean;
  /** returns a table row (or rows) rather than a scalar */
  returnsRow: boolean;
  /** API roles that may call it */
  callers: Set<string>;
}

/** The roles a request can act as. */
const API_ROLES = ['anon', 'authenticated', 'service_role'];

export interface SchemaCache {
  tables: Map<string, Table>;
  functions: Map<string, Fn[]>;
}

export function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

export async function loadSchema(pool: pg.Pool): Promise<SchemaCache> {
  const cols = await pool.query<{ table_name: string; column_name: string; udt: string; sql_type: string }>(`
    select c.relname as table_name, a.attname as column_name, t.typname as udt,
           format_type(a.atttypid, a.atttypmod) as sql_type
    from pg_attribute a
    join pg_class c on c.oid = a.attrelid
    join pg_namespace n on n.oid = c.relnamespace
    join pg_type t on t.oid = a.atttypid
    where n.nspname = 'public' and c.relkind in ('r', 'p', 'v') and a.attnum > 0 and not a.attisdropped
    order by c.relname, a.attnum`);
  // Who may write where: known before a request's body is read, so a caller
  // without the right is refused without receiving it.
  const rights = await pool.query<{ table_name: string; inserters: string[]; updaters: string[] }>(
    `
    select c.relname as table_name,
           array(select r from unnest($1::text[]) r where exists (select 1 from pg_roles where rolname = r)
                 and has_any_column_privilege(r, c.oid, 'INSERT')) as inserters,
           array(select r from unnest($1::text[]) r where exists (select 1 from pg_roles where rolname = r)
                 and has_any_column_privilege(r, c.oid, 'UPDATE')) as updaters
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'p', 'v')`,
    [API_ROLES],
  );
  const pks = await pool.query<{ table_name: string; column_name: string }>(`
    select c.relname as table_name, a.attname as column_name
    from pg_index i
    join pg_class c on c.oid = i.indrelid
    join pg_namespace n on n.oid = c.relnamespace
    join pg_attribute a on a.attrelid = c.oid and a.attnum = any (i.indkey)
    where n.nspname = 'public' and i.indisprimary
    order by c.relname, array_position(i.indkey::int2[], a.attnum)`);
  const fns = await pool.query<{
    name: string;
    arg_names: string[] | null;
    arg_types: string[];
    arg_modes: string[] | null;
    defaults: number;
    returns_set: boolean;
    returns_row: boolean;
    callers: string[];
  }>(
    `
    select p.proname as name, p.proargnames as arg_names,
           array(select format_type(x, null) from unnest(p.proargtypes) as x) as arg_types,
           p.proargmodes::text[] as arg_modes, p.pronargdefaults as defaults,
           p.proretset as returns_set, (t.typrelid <> 0) as returns_row,
           array(select r from unnest($1::text[]) r where exists (select 1 from pg_roles where rolname = r)
                 and has_function_privilege(r, p.oid, 'EXECUTE')) as callers
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    join pg_type t on t.oid = p.prorettype
    where n.nspname = 'public' and p.prokind = 'f' and t.typname not in ('trigger', 'event_trigger')`,
    [API_ROLES],
  );

  const tables = new Map<string, Table>();
  for (const r of cols.rows) {
    let t = tables.get(r.table_name);
    if (!t) {
      t = { name: r.table_name, columns: new Map(), order: [], primaryKey: [], inserters: new Set(), updaters: new Set() };
      tables.set(r.table_name, t);
    }
    t.columns.set(r.column_name, { name: r.column_name, udt: r.udt, sqlType: r.sql_type });
    t.order.push(r.column_name);
  }
  for (const r of pks.rows) tables.get(r.table_name)?.primaryKey.push(r.column_name);
  for (const r of rights.rows) {
    const t = tables.get(r.table_name);
    if (!t) continue;
    t.inserters = new Set(r.inserters);
    t.updaters = new Set(r.updaters);
  }

  const functions = new Map<string, Fn[]>();
  for (const r of fns.rows) {
    // Only plain input arguments; a function with output arguments is not offered.
    if (r.arg_modes && r.arg_modes.some((m) => m !== 'i')) continue;
    const names = r.arg_names ?? [];
    if (names.length < r.arg_types.length || names.some((n) => !n)) continue;
    const args = r.arg_types.map((sqlType, i) => ({
      name: names[i],
      sqlType,
      hasDefault: i >= r.arg_types.length - r.defaults,
    }));
    const list = functions.get(r.name) ?? [];
    list.push({ name: r.name, args, returnsSet: r.returns_set, returnsRow: r.returns_row, callers: new Set(r.callers) });
    functions.set(r.name, list);
  }
  return { tables, functions };
}
