// Tables and procedures over HTTP under /rest/v1, in the query dialect the
// supabase-js client speaks: select lists, eq/neq/gt/gte/lt/lte/like/ilike/
// in/is filters (optionally negated with not.), order, limit/offset, exact
// counts, the single-object Accept header, Prefer return/count/resolution.
//
// Safety: table, column and function names in a request are only looked up
// in the schema cache and then quoted; every value travels as a bind
// parameter. Each request is one transaction under the caller's role and
// claims, so grants and row-level security decide.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import { HttpError, decodePart, header, readBody, sendEmpty, sendJson, sendText, utf8 } from './http.ts';
import { asCaller, isDbError, type Client } from './db.ts';
import { resolveCaller, type Caller, type Keys, type TokenError } from './keys.ts';
import { quoteIdent, type Fn, type SchemaCache, type Table } from './schema.ts';

const OBJECT_MEDIA = 'application/vnd.pgrst.object+json';
// Bodies are bounded by what the clients send: single rows and short lists.
const MAX_BODY = 1024 * 1024;
const MAX_ROWS = 1000;
// Query parameters that are never filters or procedure arguments; the API key
// may come as a parameter too.
const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'columns', 'on_conflict', 'apikey']);

function restError(status: number, code: string, message: string, details: string | null = null, hint: string | null = null) {
  return new HttpError(status, { code, message, details, hint });
}

export function restTokenError(err: TokenError): HttpError {
  const body =
    err.problem === 'expired'
      ? { code: 'PGRST303', message: 'JWT expired', details: null, hint: null }
      : { code: 'PGRST301', message: err.message, details: null, hint: null };
  return new HttpError(401, body, { 'WWW-Authenticate': `Bearer error="invalid_token", error_description="${body.message}"` });
}

/** HTTP status for a database error, as clients of this dialect expect it. */
export function dbErrorStatus(code: string | undefined, role: string): number {
  if (!code) return 500;
  if (code === '42501') return role === 'anon' ? 401 : 403;
  if (code === '23503' || code === '23505') return 409;
  if (code === '42883' || code === '42P01') return 404;
  if (code === '25006') return 405;
  if (code === 'P0001') return 400;
  const cls = code.slice(0, 2);
  if (['08', '53'].includes(cls)) return 503;
  if (['22', '23', '42', 'F0', 'HV', '2F'].includes(cls)) return 400;
  if (['0L', '0P', '28'].includes(cls)) return 403;
  return 500;
}

export function dbErrorToHttp(err: unknown, caller: Caller): HttpError {
  if (isDbError(err)) {
    return restError(dbErrorStatus(err.code, caller.role), err.code ?? 'XX000', err.message, err.detail ?? null, err.hint ?? null);
  }
  throw err;
}

// ---------------------------------------------------------------------------
// Parsing

interface Condition {
  sql: string;
  values: unknown[];
}

interface Query {
  table: Table;
  columns: string[] | '*';
  where: { column: string; op: string; negate: boolean; value: string }[];
  order: { column: string; desc: boolean; nulls?: 'first' | 'last' }[];
  limit?: number;
  offset?: number;
}

/** Splits on commas outside double quotes and parentheses. */
function splitList(text: string): string[] {
  const out: string[] = [];
  let cur = '';
  let depth = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' && text[i - 1] !== '\\') quoted = !quoted;
    if (!quoted && c === '(') depth++;
    if (!quoted && c === ')') depth--;
    if (c === ',' && !quoted && depth === 0) {
      out.push(cur);
      cur = '';
    } else cur += c;
  }
  out.push(cur);
  return out;
}

function unquote(name: string): string {
  const t = name.trim();
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) return t.slice(1, -1).replace(/\\"/g, '"');
  return t;
}

function columnOf(table: Table, raw: string): string {
  const name = unquote(raw);
  if (!table.columns.has(name)) {
    throw restError(400, '42703', `column ${table.name}.${name} does not exist`);
  }
  return name;
}

function parseSelect(table: Table, raw: string | null): string[] | '*' {
  if (raw === null || raw.trim() === '' || raw.trim() === '*') return '*';
  const cols: string[] = [];
  let star = false;
  for (const item of splitList(raw)) {
    const t = item.trim();
    if (t === '*') {
      star = true;
      continue;
    }
    if (/[()]/.test(t) || t.includes('::') || t.includes('->')) {
      throw restError(400, 'PGRST100', `"${t}" is not supported in select: name plain columns or *`);
    }
    // An alias (`alias:column`) is accepted and ignored: the key stays the column name.
    const colon = t.indexOf(':');
    cols.push(columnOf(table, colon >= 0 ? t.slice(colon + 1) : t));
  }
  return star ? '*' : cols;
}

function parseInt0(name: string, raw: string | null): number | undefined {
  if (raw === null) return undefined;
  if (!/^\d+$/.test(raw)) throw restError(400, 'PGRST100', `"${name}" must be a whole number, got "${raw}"`);
  return Number(raw);
}

function parseOrder(table: Table, raw: string | null): Query['order'] {
  if (!raw) return [];
  return splitList(raw).map((item) => {
    const parts = item.trim().split('.');
    const column = columnOf(table, parts[0]);
    let desc = false;
    let nulls: 'first' | 'last' | undefined;
    for (const p of parts.slice(1)) {
      if (p === 'asc') desc = false;
      else if (p === 'desc') desc = true;
      else if (p === 'nullsfirst') nulls = 'first';
      else if (p === 'nullslast') nulls = 'last';
      else throw restError(400, 'PGRST100', `unknown ordering "${p}" in "${item}"`);
    }
    return { column, desc, nulls };
  });
}

const OPS: Record<string, string> = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=', like: 'like', ilike: 'ilike' };

function parseQuery(table: Table, params: URLSearchParams): Query {
  const where: Query['where'] = [];
  for (const [key, raw] of params) {
    if (RESERVED.has(key)) continue;
    if (key === 'or' || key === 'and' || key === 'not.or' || key === 'not.and') {
      throw restError(400, 'PGRST100', `"${key}" filters are not supported`);
    }
    const column = columnOf(table, key);
    let rest = raw;
    let negate = false;
    if (rest.startsWith('not.')) {
      negate = true;
      rest = rest.slice(4);
    }
    const dot = rest.indexOf('.');
    const op = dot >= 0 ? rest.slice(0, dot) : rest;
    if (dot < 0 || !(op in OPS || op === 'in' || op === 'is')) {
      throw restError(400, 'PGRST100', `failed to parse filter (${raw}) on "${column}"`);
    }
    where.push({ column, op, negate, value: rest.slice(dot + 1) });
  }
  return {
    table,
    columns: parseSelect(table, params.get('select')),
    where,
    order: parseOrder(table, params.get('order')),
    limit: parseInt0('limit', params.get('limit')),
    offset: parseInt0('offset', params.get('offset')),
  };
}

function parseInList(raw: string): string[] {
  const m = /^\((.*)\)$/s.exec(raw);
  if (!m) throw restError(400, 'PGRST100', `failed to parse list "${raw}": expected (a,b,...)`);
  if (m[1] === '') return [];
  return splitList(m[1]).map((v) => {
    const t = v.trim();
    return t.startsWith('"') && t.endsWith('"') && t.length >= 2 ? t.slice(1, -1).replace(/\\(.)/g, '$1') : t;
  });
}

/** The WHERE clause; `alias` qualifies the columns. Placeholders start after `offset`. */
function whereSql(q: Query, alias: string, offset: number): Condition {
  const parts: string[] = [];
  const values: unknown[] = [];
  for (const f of q.where) {
    const col = `${alias}.${quoteIdent(f.column)}`;
    let sql: string;
    if (f.op === 'is') {
      const v = f.value.toLowerCase();
      const lit = { null: 'null', not_null: 'not null', true: 'true', false: 'false', unknown: 'unknown' }[v];
      if (!lit) throw restError(400, 'PGRST100', `"is" takes null, not_null, true, false or unknown, got "${f.value}"`);
      sql = `${col} is ${lit}`;
    } else if (f.op === 'in') {
      values.push(parseInList(f.value));
      sql = `${col} = any($${offset + values.length})`;
    } else {
      let v = f.value;
      if (f.op === 'like' || f.op === 'ilike') v = v.replace(/\*/g, '%');
      values.push(v);
      sql = `${col} ${OPS[f.op]} $${offset + values.length}`;
    }
    parts.push(f.negate ? `not (${sql})` : sql);
  }
  return { sql: parts.length ? ` where ${parts.join(' and ')}` : '', values };
}

function projection(q: Query, alias: string): string {
  if (q.columns === '*') return `${alias}.*`;
  return q.columns.map((c) => `${alias}.${quoteIdent(c)}`).join(', ');
}

function orderSql(q: Query, alias: string): string {
  if (!q.order.length) return '';
  return (
    ' order by ' +
    q.order
      .map((o) => `${alias}.${quoteIdent(o.column)} ${o.desc ? 'desc' : 'asc'}${o.nulls ? ` nulls ${o.nulls}` : ''}`)
      .join(', ')
  );
}

function tableRef(t: Table): string {
  return `public.${quoteIdent(t.name)}`;
}

interface Prefer {
  return: 'representation' | 'minimal' | 'headers-only' | undefined;
  count: boolean;
  resolution?: 'merge-duplicates' | 'ignore-duplicates';
  missingDefault: boolean;
}

function parsePrefer(req: IncomingMessage): Prefer {
  const raw = req.headers['prefer'];
  const items = (Array.isArray(raw) ? raw.join(',') : raw ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  const p: Prefer = { return: undefined, count: false, missingDefault: false };
  for (const item of items) {
    const [k, v] = item.split('=').map((s) => s.trim());
    if (k === 'return' && (v === 'representation' || v === 'minimal' || v === 'headers-only')) p.return = v;
    if (k === 'count' && v === 'exact') p.count = true;
    if (k === 'resolution' && (v === 'merge-duplicates' || v === 'ignore-duplicates')) p.resolution = v;
    if (k === 'missing' && v === 'default') p.missingDefault = true;
  }
  return p;
}

function wantsObject(req: IncomingMessage): boolean {
  return (header(req, 'accept') ?? '').includes(OBJECT_MEDIA);
}

function checkProfile(req: IncomingMessage, method: string): void {
  const name = method === 'GET' || method === 'HEAD' ? 'accept-profile' : 'content-profile';
  const profile = header(req, name);
  if (profile !== undefined && profile !== 'public') {
    throw restError(406, 'PGRST106', `Invalid schema: ${profile}`, null, 'Only the following schemas are exposed: public');
  }
}

/**
 * Refuses a caller without the right to write at all before the body is
 * read; the database checks the details (columns, rows) afterwards.
 */
function mayWrite(caller: Caller, allowed: Set<string>, what: string): void {
  if (!allowed.has(caller.role)) {
    throw restError(dbErrorStatus('42501', caller.role), '42501', `permission denied for ${what}`);
  }
}

async function readJson(req: IncomingMessage): Promise<unknown> {
  const buf = await readBody(req, MAX_BODY, () => restError(413, 'PGRST413', `Request body is too large: at most ${MAX_BODY} bytes`));
  const text = utf8(buf, () => restError(400, 'PGRST102', 'Empty or invalid json', 'The body is not valid UTF-8'));
  if (text.trim() === '') return undefined;
  try {
    return JSON.parse(text);
  } catch (err) {
    throw restError(400, 'PGRST102', 'Empty or invalid json', (err as Error).message);
  }
}

interface Rows {
  body: string;
  first: string | null;
  n: number;
}

const AGG = `coalesce(json_agg(_r), '[]')::text as body, (json_agg(_r) -> 0)::text as first, count(*)::int as n`;

function singular(rows: Rows): string {
  if (rows.n !== 1) {
    throw restError(406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${rows.n} rows`);
  }
  return rows.first ?? 'null';
}

function contentRange(offset: number, n: number, total: number | null): string {
  const t = total === null ? '*' : String(total);
  return n > 0 ? `${offset}-${offset + n - 1}/${t}` : `*/${t}`;
}

// ---------------------------------------------------------------------------
// Handlers

export interface RestContext {
  pool: pg.Pool;
  keys: Keys;
  schema: () => SchemaCache;
}

export async function handleRest(ctx: RestContext, req: IncomingMessage, res: ServerResponse, url: URL, path: string): Promise<void> {
  const caller = await resolveCaller(ctx.keys, req, url, restTokenError);
  const method = req.method ?? 'GET';
  checkProfile(req, method);
  const segments = path.split('/').filter(Boolean).map((s) => decodePart(s, () => restError(400, 'PGRST125', `Invalid path specified in request URL: ${path}`)));
  if (segments.length === 0) {
    sendJson(res, 200, { message: 'Tavex Corvane local backend: name a table, as in /rest/v1/jobs' });
    return;
  }
  if (segments[0] === 'rpc' && segments.length === 2) {
    await handleRpc(ctx, caller, req, res, url, segments[1]);
    return;
  }
  if (segments.length !== 1) throw restError(404, 'PGRST125', `Invalid path specified in request URL: ${path}`);
  const table = ctx.schema().tables.get(segments[0]);
  if (!table) {
    throw restError(404, 'PGRST205', `Could not find the table 'public.${segments[0]}' in the schema cache`);
  }
  const q = parseQuery(table, url.searchParams);
  const prefer = parsePrefer(req);
  const one = wantsObject(req);

  switch (method) {
    case 'GET':
    case 'HEAD':
      return read(ctx, caller, res, q, prefer, one, method === 'HEAD');
    case 'POST':
      return insert(ctx, caller, req, res, url, q, prefer, one);
    case 'PATCH':
      return update(ctx, caller, req, res, q, prefer, one);
    case 'DELETE':
      return remove(ctx, caller, res, q, prefer, one);
    default:
      throw restError(405, 'PGRST117', `Unsupported HTTP method: ${method}`);
  }
}

async function run<T>(ctx: RestContext, caller: Caller, fn: (c: Client) => Promise<T>, readOnly = false): Promise<T> {
  try {
    return await asCaller(ctx.pool, caller, fn, readOnly);
  } catch (err) {
    if (err instanceof HttpError) throw err;
    throw dbErrorToHttp(err, caller);
  }
}

async function read(ctx: RestContext, caller: Caller, res: ServerResponse, q: Query, prefer: Prefer, one: boolean, headOnly: boolean) {
  const where = whereSql(q, '_t', 0);
  const values = [...where.values];
  let tail = orderSql(q, '_t');
  if (q.limit !== undefined) tail += ` limit $${values.push(q.limit)}`;
  if (q.offset !== undefined) tail += ` offset $${values.push(q.offset)}`;
  const sql = `select ${AGG} from (select ${projection(q, '_t')} from ${tableRef(q.table)} _t${where.sql}${tail}) _r`;
  const { rows, total } = await run(ctx, caller, async (c) => {
    const r = (await c.query<Rows>(sql, values)).rows[0];
    let total: number | null = null;
    if (prefer.count) {
      total = (await c.query<{ n: number }>(`select count(*)::int as n from ${tableRef(q.table)} _t${where.sql}`, where.values)).rows[0].n;
    }
    return { rows: r, total };
  }, true);
  const body = one ? singular(rows) : rows.body;
  sendText(res, 200, body, one ? `${OBJECT_MEDIA}; charset=utf-8` : 'application/json; charset=utf-8', {
    'Content-Range': contentRange(q.offset ?? 0, rows.n, total),
  }, headOnly);
}

/** Answers the rows a write produced, as the Prefer and Accept headers ask. */
function answerWrite(res: ServerResponse, status: number, prefer: Prefer, one: boolean, rows: Rows | null, affected: number) {
  const headers: Record<string, string> = {};
  if (prefer.count) headers['Content-Range'] = `*/${affected}`;
  if (prefer.return === 'representation' && rows) {
    const body = one ? rows.first ?? 'null' : rows.body;
    sendText(res, status === 204 ? 200 : status, body, one ? `${OBJECT_MEDIA}; charset=utf-8` : 'application/json; charset=utf-8', headers);
  } else {
    sendEmpty(res, status, headers);
  }
}

/** Runs a data-modifying statement, with its rows aggregated when they are wanted back. */
async function modify(c: Client, statement: string, values: unknown[], q: Query, prefer: Prefer, one: boolean): Promise<{ rows: Rows | null; affected: number }> {
  if (prefer.return === 'representation') {
    const rows = (await c.query<Rows>(`with _w as (${statement} returning ${projection(q, '_t')}) select ${AGG} from _w _r`, values)).rows[0];
    if (one) singular(rows); // more or fewer than one row: the whole write is undone
    return { rows, affected: rows.n };
  }
  const r = await c.query(statement, values);
  if (one && r.rowCount !== 1) singular({ body: '[]', first: null, n: r.rowCount ?? 0 });
  return { rows: null, affected: r.rowCount ?? 0 };
}

function requireObjects(body: unknown): Record<string, unknown>[] {
  const list = Array.isArray(body) ? body : [body];
  if (list.length > MAX_ROWS) throw restError(413, 'PGRST413', `Too many rows in one request: at most ${MAX_ROWS}`);
  if (body === undefined || list.some((x) => x === null || typeof x !== 'object' || Array.isArray(x))) {
    throw restError(400, 'PGRST102', 'Empty or invalid json', 'Send a JSON object or an array of objects');
  }
  return list as Record<string, unknown>[];
}

function writeColumns(table: Table, names: Iterable<string>): string[] {
  const out: string[] = [];
  for (const name of names) {
    if (!table.columns.has(name)) {
      throw restError(400, 'PGRST204', `Could not find the '${name}' column of '${table.name}' in the schema cache`);
    }
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

async function insert(ctx: RestContext, caller: Caller, req: IncomingMessage, res: ServerResponse, url: URL, q: Query, prefer: Prefer, one: boolean) {
  mayWrite(caller, q.table.inserters, `table ${q.table.name}`);
  const objects = requireObjects(await readJson(req));
  const columnsParam = url.searchParams.get('columns');
  const allColumns = writeColumns(
    q.table,
    columnsParam !== null ? splitList(columnsParam).map(unquote) : objects.flatMap((o) => Object.keys(o)),
  );
  // Rows missing some of the columns get those columns' defaults only when asked
  // (Prefer: missing=default); otherwise null, as this dialect defines it.
  const groups = new Map<string, { columns: string[]; rows: Record<string, unknown>[] }>();
  for (const o of objects) {
    const cols = prefer.missingDefault ? allColumns.filter((c) => c in o) : allColumns;
    const key = cols.join('\u0000');
    if (!groups.has(key)) groups.set(key, { columns: cols, rows: [] });
    groups.get(key)!.rows.push(o);
  }
  let conflict = '';
  if (prefer.resolution) {
    const target = url.searchParams.get('on_conflict');
    const keys = target ? splitList(target).map((c) => columnOf(q.table, c)) : q.table.primaryKey;
    if (!keys.length) throw restError(400, 'PGRST100', `no conflict target for ${q.table.name}`);
    const updates = allColumns.filter((c) => !keys.includes(c));
    conflict =
      prefer.resolution === 'ignore-duplicates' || !updates.length
        ? ` on conflict (${keys.map(quoteIdent).join(', ')}) do nothing`
        : ` on conflict (${keys.map(quoteIdent).join(', ')}) do update set ${updates.map((c) => `${quoteIdent(c)} = excluded.${quoteIdent(c)}`).join(', ')}`;
  }
  const result = await run(ctx, caller, async (c) => {
    const bodies: string[] = [];
    let first: string | null = null;
    let affected = 0;
    const collect = (r: { rows: Rows | null; affected: number }) => {
      affected += r.affected;
      if (r.rows?.n) {
        bodies.push(r.rows.body.slice(1, -1));
        first ??= r.rows.first;
      }
    };
    for (const g of groups.values()) {
      if (!g.columns.length) {
        // rows of nothing but defaults, one statement each
        const statement = `insert into ${tableRef(q.table)} as _t default values${conflict}`;
        for (let i = 0; i < g.rows.length; i++) collect(await modify(c, statement, [], q, prefer, false));
        continue;
      }
      const cols = g.columns.map(quoteIdent).join(', ');
      const statement = `insert into ${tableRef(q.table)} as _t (${cols}) select ${cols} from json_populate_recordset(null::${tableRef(q.table)}, $1::json)${conflict}`;
      collect(await modify(c, statement, [JSON.stringify(g.rows)], q, prefer, false));
    }
    const all: Rows = { body: `[${bodies.join(',')}]`, first, n: affected };
    if (one && affected !== 1) singular(all); // undoes the whole insert
    return { rows: prefer.return === 'representation' ? all : null, affected };
  });
  answerWrite(res, 201, prefer, one, result.rows, result.affected);
}

async function update(ctx: RestContext, caller: Caller, req: IncomingMessage, res: ServerResponse, q: Query, prefer: Prefer, one: boolean) {
  mayWrite(caller, q.table.updaters, `table ${q.table.name}`);
  const body = await readJson(req);
  if (body === undefined || body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw restError(400, 'PGRST102', 'Empty or invalid json', 'Send a JSON object with the columns to change');
  }
  const cols = writeColumns(q.table, Object.keys(body));
  if (!cols.length) {
    answerWrite(res, 204, prefer, false, { body: '[]', first: null, n: 0 }, 0);
    return;
  }
  const where = whereSql(q, '_t', 1);
  const statement =
    `update ${tableRef(q.table)} as _t set ${cols.map((c) => `${quoteIdent(c)} = _j.${quoteIdent(c)}`).join(', ')}` +
    ` from json_populate_record(null::${tableRef(q.table)}, $1::json) as _j${where.sql}`;
  const result = await run(ctx, caller, (c) => modify(c, statement, [JSON.stringify(body), ...where.values], q, prefer, one));
  answerWrite(res, 204, prefer, one, result.rows, result.affected);
}

async function remove(ctx: RestContext, caller: Caller, res: ServerResponse, q: Query, prefer: Prefer, one: boolean) {
  const where = whereSql(q, '_t', 0);
  const statement = `delete from ${tableRef(q.table)} as _t${where.sql}`;
  const result = await run(ctx, caller, (c) => modify(c, statement, where.values, q, prefer, one));
  answerWrite(res, 204, prefer, one, result.rows, result.affected);
}

// ---------------------------------------------------------------------------
// Procedures

function pickFunction(fns: Fn[] | undefined, given: string[]): Fn | undefined {
  return fns?.find(
    (f) =>
      given.every((k) => f.args.some((a) => a.name === k)) &&
      f.args.every((a) => a.hasDefault || given.includes(a.name)),
  );
}

function argValue(value: unknown, sqlType: string): unknown {
  if (value === null || value === undefined) return null;
  if (sqlType === 'json' || sqlType === 'jsonb') return JSON.stringify(value);
  if (Array.isArray(value)) return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

async function handleRpc(ctx: RestContext, caller: Caller, req: IncomingMessage, res: ServerResponse, url: URL, name: string) {
  const method = req.method ?? 'POST';
  let args: Record<string, unknown>;
  if (method === 'POST') {
    const overloads = ctx.schema().functions.get(name);
    if (overloads) mayWrite(caller, new Set(overloads.flatMap((f) => [...f.callers])), `function ${name}`);
    const body = await readJson(req);
    if (body !== undefined && (body === null || typeof body !== 'object' || Array.isArray(body))) {
      throw restError(400, 'PGRST102', 'Empty or invalid json', 'Send the arguments as one JSON object');
    }
    args = (body as Record<string, unknown>) ?? {};
  } else if (method === 'GET' || method === 'HEAD') {
    args = Object.fromEntries([...url.searchParams].filter(([k]) => !RESERVED.has(k)));
  } else {
    throw restError(405, 'PGRST101', 'Only POST and GET requests are allowed for functions');
  }
  const given = Object.keys(args);
  const fn = pickFunction(ctx.schema().functions.get(name), given);
  if (!fn) {
    const list = [...given].sort().join(', ');
    throw restError(
      404,
      'PGRST202',
      `Could not find the function public.${name}(${list}) in the schema cache`,
      `Searched for the function public.${name} with parameters ${list || 'none'}, but no matches were found in the schema cache.`,
    );
  }
  const values: unknown[] = [];
  const call = `public.${quoteIdent(fn.name)}(${given
    .map((k) => {
      const arg = fn.args.find((a) => a.name === k)!;
      values.push(argValue(args[k], arg.sqlType));
      return `${quoteIdent(k)} => $${values.length}::${arg.sqlType}`;
    })
    .join(', ')})`;
  const one = wantsObject(req);
  const rows = await run(ctx, caller, async (c) => {
    if (fn.returnsRow || fn.returnsSet) {
      const sql = fn.returnsRow ? `select ${AGG} from ${call} _r` : `select ${AGG.replace(/json_agg\(_r\)/g, 'json_agg(_r._v)')} from ${call} as _r(_v)`;
      return (await c.query<Rows>(sql, values)).rows[0];
    }
    const r = (await c.query<{ body: string }>(`select to_json(${call})::text as body`, values)).rows[0];
    return { body: r.body ?? 'null', first: r.body ?? 'null', n: 1 };
    // GET and HEAD only read: a procedure that changes data fails there.
  }, method !== 'POST');
  let body: string;
  if (fn.returnsSet) body = one ? singular(rows) : rows.body;
  else if (fn.returnsRow) body = rows.n === 1 ? rows.first ?? 'null' : 'null';
  else body = rows.body;
  sendText(res, 200, body, one ? `${OBJECT_MEDIA}; charset=utf-8` : 'application/json; charset=utf-8', {}, method === 'HEAD');
}
