// Realtime change feeds under /realtime/v1/websocket, in the Phoenix channel
// protocol the client library speaks (serializer 2.0.0: JSON array frames;
// 1.0.0: JSON objects). A channel joins with postgres_changes bindings; each
// change is then delivered to the channels whose bindings match it AND whose
// subscriber may read the row: the topic and the filter are the client's own
// choice and grant nothing. A change is read once with the server's rights;
// the bindings' filters pick the channels, and only then is visibility asked
// of the database's policies, once per distinct question among those
// channels' subscribers (realtime-access.ts); a deleted job goes only to its
// old owner. The frame's body is encoded once per change.
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import pg from 'pg';
import { WebSocketServer, type WebSocket, type RawData } from 'ws';
import { requestTarget } from './http.ts';
import { TokenError, type Caller, type Keys, type Role } from './keys.ts';
import type { SchemaCache } from './schema.ts';
import type { Config } from './settings.ts';
import { mayReadDeleted, questionOf, readRow, whoMayRead, type ChangedRow } from './realtime-access.ts';

/** Tables with a change feed; the local change capture covers exactly these. */
const FEEDS: Record<string, { events: Set<string> }> = {
  jobs: { events: new Set(['INSERT', 'UPDATE', 'DELETE']) },
  workers: { events: new Set(['INSERT', 'UPDATE', 'DELETE']) },
  job_events: { events: new Set(['INSERT']) },
  job_artifacts: { events: new Set(['INSERT']) },
};
const MAX_CHANNELS_PER_SOCKET = 100;
const MAX_BINDINGS_PER_CHANNEL = 20;
const IDLE_LIMIT_MS = 90_000;
/** A connection with more unsent than this has stopped reading and is closed. */
const MAX_SEND_BUFFER_BYTES = 4 * 1024 * 1024;
/** Messages of one connection waiting to be handled, at most. */
const MAX_WAITING_MESSAGES = 1000;

interface Binding {
  id: number;
  event: string;
  schema: string;
  table: string;
  filter?: string;
  column?: string;
  value?: string;
}

interface Channel {
  topic: string;
  joinRef: string | null;
  caller: Caller;
  bindings: Binding[];
  conn: Conn;
}

interface Entry {
  channel: Channel;
  binding: Binding;
}

/**
 * Every channel's bindings by table, those with a filter also by column and
 * value: a change finds the channels it is for without looking at the others.
 */
class BindingIndex {
  private readonly whole = new Map<string, Set<Entry>>();
  private readonly filtered = new Map<string, Map<string, Map<string, Set<Entry>>>>();
  private readonly entries = new Map<Channel, Entry[]>();

  add(channel: Channel): void {
    const list = channel.bindings.map((binding) => ({ channel, binding }));
    this.entries.set(channel, list);
    for (const e of list) this.bucket(e.binding, true)!.add(e);
  }

  remove(channel: Channel): void {
    for (const e of this.entries.get(channel) ?? []) {
      const bucket = this.bucket(e.binding, false);
      bucket?.delete(e);
      if (bucket?.size === 0) this.prune(e.binding);
    }
    this.entries.delete(channel);
  }

  watched(table: string): boolean {
    return this.whole.has(table) || this.filtered.has(table);
  }

  /** The channels with a binding for this change of this row, with those bindings' ids. */
  matching(table: string, type: Change['type'], row: Record<string, unknown>): Map<Channel, number[]> {
    const out = new Map<Channel, number[]>();
    const take = (entries: Iterable<Entry> | undefined) => {
      for (const { channel, binding } of entries ?? []) {
        if (binding.event !== '*' && binding.event.toUpperCase() !== type) continue;
        const ids = out.get(channel);
        if (ids) ids.push(binding.id);
        else out.set(channel, [binding.id]);
      }
    };
    take(this.whole.get(table));
    for (const [column, byValue] of this.filtered.get(table) ?? []) {
      const value = row[column];
      if (value !== null && value !== undefined) take(byValue.get(String(value)));
    }
    for (const ids of out.values()) if (ids.length > 1) ids.sort((a, b) => a - b);
    return out;
  }

  private bucket(b: Binding, create: boolean): Set<Entry> | undefined {
    if (b.column === undefined) {
      let set = this.whole.get(b.table);
      if (!set && create) this.whole.set(b.table, (set = new Set()));
      return set;
    }
    let columns = this.filtered.get(b.table);
    if (!columns && create) this.filtered.set(b.table, (columns = new Map()));
    let values = columns?.get(b.column);
    if (!values && create) columns!.set(b.column, (values = new Map()));
    let set = values?.get(b.value!);
    if (!set && create) values!.set(b.value!, (set = new Set()));
    return set;
  }

  private prune(b: Binding): void {
    if (b.column === undefined) {
      this.whole.delete(b.table);
      return;
    }
    const columns = this.filtered.get(b.table)!;
    const values = columns.get(b.column)!;
    values.delete(b.value!);
    if (values.size === 0) columns.delete(b.column);
    if (columns.size === 0) this.filtered.delete(b.table);
  }
}

interface Frame {
  joinRef: string | null;
  ref: string | null;
  topic: string;
  event: string;
  payload: Record<string, unknown>;
}

interface Change {
  table: string;
  type: 'INSERT' | 'UPDATE' | 'DELETE';
  id: string | number;
  owner_id?: string;
  ts: string;
}

class Conn {
  readonly channels = new Map<string, Channel>();
  lastSeen = Date.now();
  /** The signed-in user whose connection this counts as, from its first join with a user's token. */
  user: string | null = null;
  /** Messages are handled one after another, in the order they came. */
  inbox: Promise<void> = Promise.resolve();
  /** Messages received and not yet handled. */
  waiting = 0;

  constructor(
    readonly ws: WebSocket,
    readonly vsn: '1.0.0' | '2.0.0',
    readonly keyRole: Role,
  ) {}

  send(f: Frame): void {
    this.sendText(
      this.vsn === '2.0.0'
        ? JSON.stringify([f.joinRef, f.ref, f.topic, f.event, f.payload])
        : JSON.stringify({ join_ref: f.joinRef, ref: f.ref, topic: f.topic, event: f.event, payload: f.payload }),
    );
  }

  /**
   * A change for one channel, around the body encoded once for all of them.
   * (Measured with 1000 subscribers: text frames cost the server less than
   * the same frames assembled as bytes.)
   */
  sendChange(topic: string, ids: number[], data: string): void {
    const payload = `{"ids":${JSON.stringify(ids)},"data":${data}}`;
    this.sendText(
      this.vsn === '2.0.0'
        ? `[null,null,${JSON.stringify(topic)},"postgres_changes",${payload}]`
        : `{"join_ref":null,"ref":null,"topic":${JSON.stringify(topic)},"event":"postgres_changes","payload":${payload}}`,
    );
  }

  private sendText(text: string): void {
    if (this.ws.readyState !== this.ws.OPEN) return;
    // Back-pressure: a client that stops reading would have every later frame
    // kept in memory for it. Past the bound it is cut off (its client library
    // reconnects and joins again once it reads).
    if (this.ws.bufferedAmount > MAX_SEND_BUFFER_BYTES) {
      console.error('[realtime] closed a connection that stopped reading');
      this.ws.terminate();
      return;
    }
    this.ws.send(text);
  }

  reply(f: Frame, status: 'ok' | 'error', response: Record<string, unknown>): void {
    this.send({ joinRef: f.joinRef, ref: f.ref, topic: f.topic, event: 'phx_reply', payload: { status, response } });
  }
}

export interface RealtimeContext {
  pool: pg.Pool;
  keys: Keys;
  config: Config;
  schema: () => SchemaCache;
}

export class Realtime {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  private readonly conns = new Set<Conn>();
  private readonly index = new BindingIndex();
  /** Open connections per API key role that no signed-in user holds. */
  private readonly untied = new Map<Role, number>();
  /** Open connections per signed-in user. */
  private readonly perUser = new Map<string, number>();
  private nextBindingId = 1;
  private listener: pg.Client | null = null;
  private queue: Promise<void> = Promise.resolve();
  private stopped = false;
  private sweeper: NodeJS.Timeout | null = null;

  constructor(private readonly ctx: RealtimeContext) {}

  async start(): Promise<void> {
    await this.listen();
    this.sweeper = setInterval(() => {
      const now = Date.now();
      for (const c of this.conns) {
        if (now - c.lastSeen > IDLE_LIMIT_MS) c.ws.terminate();
        else for (const channel of [...c.channels.values()]) if (expired(channel, now)) this.close(channel, 'Token has expired');
      }
    }, 15_000);
    this.sweeper.unref();
  }

  async stop(): Promise<void> {
    this.stopped = true;
    if (this.sweeper) clearInterval(this.sweeper);
    for (const c of this.conns) c.ws.terminate();
    await this.listener?.end().catch(() => {});
  }

  /** One connection LISTENs for the change notifications; it reconnects when lost. */
  private async listen(): Promise<void> {
    const client = new pg.Client({ connectionString: this.ctx.config.databaseUrl, options: '-c TimeZone=UTC' });
    const retry = (why: string) => {
      if (this.stopped || this.listener !== client) return;
      console.error(`[realtime] change listener lost (${why}); reconnecting`);
      this.listener = null;
      client.end().catch(() => {});
      setTimeout(() => this.listen().catch((e) => retry((e as Error).message)), 1000).unref();
    };
    client.on('error', (err) => retry(err.message));
    client.on('end', () => retry('connection ended'));
    client.on('notification', (n) => {
      if (n.channel !== 'corvane_changes' || !n.payload) return;
      let change: Change;
      try {
        change = JSON.parse(n.payload) as Change;
      } catch {
        return;
      }
      // One change at a time keeps each subscriber's events in commit order.
      this.queue = this.queue.then(() => this.dispatch(change)).catch((err) => {
        console.error(`[realtime] delivering a change failed: ${(err as Error).message}`);
      });
    });
    this.listener = client;
    await client.connect();
    await client.query('listen corvane_changes');
  }

  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const refuse = (status: string) => {
      socket.write(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      socket.destroy();
    };
    const url = requestTarget(req)?.url;
    if (!url) return refuse('400 Bad Request');
    if (url.pathname.replace(/\/+$/, '') !== '/realtime/v1/websocket') return refuse('404 Not Found');
    // Browsers and the desktop shell (origin corvane://localhost) alike may
    // connect: access rests on the key and the tokens, not on the origin.
    const keyRole = this.ctx.keys.keyRole(url.searchParams.get('apikey') ?? (req.headers['apikey'] as string | undefined));
    if (!keyRole) return refuse('401 Unauthorized');
    if ((this.untied.get(keyRole) ?? 0) >= this.ctx.config.realtimeSocketsPerKey) return refuse('429 Too Many Requests');
    const vsn = url.searchParams.get('vsn') === '2.0.0' ? '2.0.0' : '1.0.0';
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = new Conn(ws, vsn, keyRole);
      this.conns.add(conn);
      count(this.untied, keyRole, 1);
      ws.on('message', (data, isBinary) => {
        conn.lastSeen = Date.now();
        if (isBinary) return; // binary frames carry broadcasts only, which are not offered here
        // A client sending far faster than its messages are handled is cut off
        // rather than queued without end.
        if (++conn.waiting > MAX_WAITING_MESSAGES) {
          ws.terminate();
          return;
        }
        conn.inbox = conn.inbox
          .then(() => this.onMessage(conn, data))
          .catch((err) => console.error(`[realtime] ${(err as Error).message}`))
          .finally(() => conn.waiting--);
      });
      ws.on('close', () => {
        this.conns.delete(conn);
        if (conn.user === null) count(this.untied, conn.keyRole, -1);
        else count(this.perUser, conn.user, -1);
        for (const channel of conn.channels.values()) this.index.remove(channel);
        conn.channels.clear();
      });
      ws.on('error', () => ws.terminate());
    });
  }

  private parse(conn: Conn, data: RawData): Frame | null {
    try {
      const v = JSON.parse(data.toString());
      if (conn.vsn === '2.0.0') {
        if (!Array.isArray(v) || v.length !== 5) return null;
        const [joinRef, ref, topic, event, payload] = v;
        return { joinRef, ref, topic: String(topic), event: String(event), payload: payload ?? {} };
      }
      return { joinRef: v.join_ref ?? null, ref: v.ref ?? null, topic: String(v.topic), event: String(v.event), payload: v.payload ?? {} };
    } catch {
      return null;
    }
  }

  private async onMessage(conn: Conn, data: RawData): Promise<void> {
    const f = this.parse(conn, data);
    if (!f) return;
    if (f.topic === 'phoenix' && f.event === 'heartbeat') return conn.reply(f, 'ok', {});
    if (f.event === 'phx_join') return this.join(conn, f);
    const channel = conn.channels.get(f.topic);
    if (!channel) return conn.reply(f, 'error', { reason: 'unmatched topic' });
    if (f.event === 'phx_leave') {
      this.drop(channel);
      conn.reply(f, 'ok', {});
      conn.send({ joinRef: channel.joinRef, ref: null, topic: f.topic, event: 'phx_close', payload: {} });
      return;
    }
    if (f.event === 'access_token') {
      try {
        const caller = await this.callerOf(conn, f.payload.access_token);
        if (!this.tie(conn, caller, f)) return;
        channel.caller = caller;
        conn.reply(f, 'ok', {});
      } catch (err) {
        conn.reply(f, 'error', { reason: (err as Error).message });
        this.close(channel, `Invalid token: ${(err as Error).message}`);
      }
      return;
    }
    // Broadcast and presence are not offered; such pushes are acknowledged and dropped.
    if (f.ref !== null) conn.reply(f, 'ok', {});
  }

  private async callerOf(conn: Conn, token: unknown): Promise<Caller> {
    if (token !== undefined && token !== null && typeof token !== 'string') throw new TokenError('invalid', 'access_token must be a string');
    return this.ctx.keys.callerForToken((token as string | null) || undefined, conn.keyRole);
  }

  private bindingsOf(raw: unknown): Binding[] {
    if (raw === undefined || raw === null) return [];
    if (!Array.isArray(raw) || raw.length > MAX_BINDINGS_PER_CHANNEL) throw new Error('postgres_changes must be a list of at most 20 bindings');
    const tables = this.ctx.schema().tables;
    return raw.map((b) => {
      const asked = (b ?? {}) as Record<string, unknown>;
      const event = String(asked.event ?? '');
      const schema = String(asked.schema ?? '');
      const table = String(asked.table ?? '');
      const feed = FEEDS[table];
      const reject = (why: string) =>
        new Error(`Unable to subscribe to changes with given parameters (${JSON.stringify(asked)}): ${why}`);
      if (schema !== 'public' || !feed) throw reject('no change feed for this table');
      if (event !== '*' && !feed.events.has(event.toUpperCase())) throw reject(`event must be * or one of ${[...feed.events].join(', ')}`);
      const binding: Binding = { id: this.nextBindingId++, event, schema, table };
      if (asked.filter !== undefined && asked.filter !== null) {
        const filter = String(asked.filter);
        const m = /^([A-Za-z_][A-Za-z0-9_]*)=eq\.(.*)$/s.exec(filter);
        if (!m || !tables.get(table)?.columns.has(m[1])) throw reject('filters take the form column=eq.value');
        Object.assign(binding, { filter, column: m[1], value: m[2] });
      }
      return binding;
    });
  }

  private async join(conn: Conn, f: Frame): Promise<void> {
    if (!f.topic.startsWith('realtime:')) return conn.reply(f, 'error', { reason: 'topics begin with realtime:' });
    const config = (f.payload.config ?? {}) as Record<string, unknown>;
    let caller: Caller;
    let bindings: Binding[];
    try {
      caller = await this.callerOf(conn, f.payload.access_token);
    } catch (err) {
      return conn.reply(f, 'error', { reason: `Invalid token: ${(err as Error).message}` });
    }
    try {
      bindings = this.bindingsOf(config.postgres_changes);
    } catch (err) {
      return conn.reply(f, 'error', { reason: (err as Error).message });
    }
    if (!this.tie(conn, caller, f)) return;
    const previous = conn.channels.get(f.topic);
    if (previous) this.drop(previous);
    else if (conn.channels.size >= MAX_CHANNELS_PER_SOCKET) return conn.reply(f, 'error', { reason: 'too many channels on one connection' });
    // Registered before the answer goes out: every change committed after the
    // client hears "subscribed" reaches it.
    const channel: Channel = { topic: f.topic, joinRef: f.joinRef, caller, bindings, conn };
    conn.channels.set(f.topic, channel);
    this.index.add(channel);
    conn.reply(f, 'ok', {
      postgres_changes: bindings.map((b) => ({ id: b.id, event: b.event, schema: b.schema, table: b.table, ...(b.filter !== undefined ? { filter: b.filter } : {}) })),
    });
  }

  /**
   * Counts the connection as its user's from the first token of a signed-in
   * user on it. A user already holding as many connections as allowed is
   * refused, and this connection closed.
   */
  private tie(conn: Conn, caller: Caller, f: Frame): boolean {
    if (conn.user !== null || caller.role !== 'authenticated' || typeof caller.claims.sub !== 'string') return true;
    const user = caller.claims.sub;
    if ((this.perUser.get(user) ?? 0) >= this.ctx.config.realtimeSocketsPerUser) {
      conn.reply(f, 'error', { reason: 'too many connections for this user' });
      conn.ws.close(1008, 'too many connections for this user');
      return false;
    }
    count(this.untied, conn.keyRole, -1);
    count(this.perUser, user, 1);
    conn.user = user;
    return true;
  }

  private drop(channel: Channel): void {
    if (channel.conn.channels.get(channel.topic) === channel) channel.conn.channels.delete(channel.topic);
    this.index.remove(channel);
  }

  private close(channel: Channel, message: string): void {
    this.drop(channel);
    channel.conn.send({
      joinRef: null,
      ref: null,
      topic: channel.topic,
      event: 'system',
      payload: { message, status: 'error', extension: 'system', channel: channel.topic.replace(/^realtime:/, '') },
    });
    channel.conn.send({ joinRef: channel.joinRef, ref: null, topic: channel.topic, event: 'phx_close', payload: {} });
  }

  private async dispatch(change: Change): Promise<void> {
    if (!this.index.watched(change.table)) return;
    // The row once, with the server's rights: the filters are matched against it.
    let row: ChangedRow | null;
    if (change.type === 'DELETE') {
      const owner = change.table === 'jobs' ? (change.owner_id ?? null) : null;
      row = { record: change.table === 'jobs' ? { id: change.id, owner_id: change.owner_id } : { id: change.id }, owner };
    } else {
      row = await readRow(this.ctx.pool, change.table, change.id);
      if (!row) return; // already deleted again
    }

    const now = Date.now();
    const recipients: { channel: Channel; caller: Caller; ids: number[] }[] = [];
    for (const [channel, ids] of this.index.matching(change.table, change.type, row.record)) {
      if (channel.caller.role === 'anon') continue;
      if (expired(channel, now)) {
        this.close(channel, 'Token has expired');
        continue;
      }
      recipients.push({ channel, caller: channel.caller, ids });
    }
    if (!recipients.length) return;

    const owner = row.owner;
    const allowed =
      change.type === 'DELETE'
        ? recipients.map((r) => mayReadDeleted(change.table, owner, r.caller))
        : await whoMayRead(this.ctx.pool, change.table, change.id, owner, recipients.map((r) => r.caller));

    const table = this.ctx.schema().tables.get(change.table);
    const data = JSON.stringify({
      schema: 'public',
      table: change.table,
      commit_timestamp: change.ts,
      type: change.type,
      record: change.type === 'DELETE' ? {} : row.record,
      old_record: change.type === 'DELETE' ? row.record : { id: change.id },
      columns: (table?.order ?? []).map((name) => ({ name, type: table!.columns.get(name)!.udt })),
      errors: null,
    });
    recipients.forEach(({ channel, caller, ids }, i) => {
      // The channel may have left, or taken another token, while visibility was
      // asked: a token that puts the same question (a refresh) keeps the answer.
      if (!allowed[i] || channel.conn.channels.get(channel.topic) !== channel) return;
      if (channel.caller !== caller && questionOf(change.table, channel.caller, owner) !== questionOf(change.table, caller, owner)) return;
      channel.conn.sendChange(channel.topic, ids, data);
    });
  }
}

function count<K>(counts: Map<K, number>, key: K, by: number): void {
  const n = (counts.get(key) ?? 0) + by;
  if (n > 0) counts.set(key, n);
  else counts.delete(key);
}

/** Whether the channel's token has expired (`now` in milliseconds). */
function expired(channel: Channel, now: number): boolean {
  const exp = channel.caller.claims.exp;
  return typeof exp === 'number' && exp * 1000 <= now;
}
