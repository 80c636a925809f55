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
//
// This engine runs in each of the realtime processes (realtime-front.ts
// spreads the connections over them and keeps the connection counts): each
// listens for the changes itself and serves the connections it was given.
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import pg from 'pg';
import { WebSocketServer, type WebSocket, type RawData } from 'ws';
import { TokenError, type Caller, type Keys, type Role } from './keys.ts';
import type { SchemaCache } from './schema.ts';
import { sessionName, type Config } from './settings.ts';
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
/** A client gets this long to answer our close before its socket is cut. */
const CLOSE_ANSWER_MS = 2000;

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
  /** The start of this channel's change frames, made at its first change. */
  changeHead?: Buffer;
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
    readonly id: number,
    readonly ws: WebSocket,
    /** The socket the WebSocket runs on. */
    private readonly socket: Duplex,
    readonly vsn: Vsn,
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
   * A change for one channel: its frame is written as bytes straight onto the
   * connection's socket, around the body encoded once for every channel (the
   * kernel's work per socket is most of a fan-out; this keeps ours small). The
   * WebSocket writes its own frames to the same socket in call order, and
   * without compression it holds none back, so the order of frames is kept.
   */
  sendChange(channel: Channel, ids: number[], body: Buffer): void {
    if (!this.writable()) return;
    channel.changeHead ??= Buffer.from(
      this.vsn === '2.0.0'
        ? `[null,null,${JSON.stringify(channel.topic)},"postgres_changes",{"ids":[`
        : `{"join_ref":null,"ref":null,"topic":${JSON.stringify(channel.topic)},"event":"postgres_changes","payload":{"ids":[`,
    );
    const head = channel.changeHead;
    const middle = `${ids.join(',')}],"data":`;
    const length = head.length + middle.length + body.length + 2;
    const h = length < 126 ? 2 : length < 65536 ? 4 : 10;
    const frame = Buffer.allocUnsafe(h + length);
    frame[0] = 0x81; // final fragment of a text message
    if (h === 2) frame[1] = length;
    else if (h === 4) {
      frame[1] = 126;
      frame.writeUInt16BE(length, 2);
    } else {
      frame[1] = 127;
      frame.writeBigUInt64BE(BigInt(length), 2);
    }
    let at = h + head.copy(frame, h);
    at += frame.write(middle, at, 'latin1'); // digits, brackets and commas only
    at += body.copy(frame, at);
    frame.write(this.vsn === '2.0.0' ? '}]' : '}}', at, 'latin1');
    this.socket.write(frame);
  }

  /** Whether frames may go out: open, and the client still reading. */
  private writable(): boolean {
    if (this.ws.readyState !== this.ws.OPEN) return false;
    // Back-pressure: a client that stops reading would have every later frame
    // kept in memory for it. Past the bound it is cut off (its client library
    // reconnects and joins again once it reads).
    if (this.ws.bufferedAmount > MAX_SEND_BUFFER_BYTES) {
      console.error('[realtime] closed a connection that stopped reading');
      this.ws.terminate();
      return false;
    }
    return true;
  }

  private sendText(text: string): void {
    if (this.writable()) this.ws.send(text);
  }

  reply(f: Frame, status: 'ok' | 'error', response: Record<string, unknown>): void {
    this.send({ joinRef: f.joinRef, ref: f.ref, topic: f.topic, event: 'phx_reply', payload: { status, response } });
  }

  /** Closes the connection with a policy reason; a client that does not answer the close is cut off. */
  refuse(reason: string): void {
    this.ws.close(1008, reason);
    setTimeout(() => this.ws.terminate(), CLOSE_ANSWER_MS).unref();
  }
}

/** The connection counts, kept by the process that admits connections. */
export interface ConnectionCounts {
  /**
   * Counts connection `conn` as this signed-in user's from now on; false when
   * the user already holds as many connections as allowed.
   */
  tie(conn: number, user: string): Promise<boolean>;
  /** Connection `conn` is gone. */
  closed(conn: number): void;
}

export type Vsn = '1.0.0' | '2.0.0';

export interface RealtimeContext {
  pool: pg.Pool;
  keys: Keys;
  config: Config;
  schema: () => SchemaCache;
  counts: ConnectionCounts;
}

export class Realtime {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  private readonly conns = new Set<Conn>();
  private readonly byId = new Map<number, Conn>();
  private readonly index = new BindingIndex();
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

  /**
   * One connection LISTENs for the change notifications; it reconnects when
   * lost. Changes committed while it was away are never seen: once it listens
   * again, every channel is told so (`afterLoss`), and its client joins it
   * again and reads afresh what the channel feeds. A first connection that
   * fails fails the start.
   */
  private async listen(afterLoss = false): Promise<void> {
    const client = new pg.Client({
      connectionString: this.ctx.config.databaseUrl,
      options: '-c TimeZone=UTC',
      application_name: sessionName(this.ctx.config, 'listener'),
    });
    let lost = false;
    const retry = (why: string) => {
      if (lost || this.stopped) return;
      lost = true;
      if (this.listener === client) this.listener = null;
      console.error(`[realtime] change listener lost (${why}); reconnecting`);
      client.end().catch(() => {});
      setTimeout(() => void this.listen(true), 1000).unref();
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
    try {
      await client.connect();
      await client.query('listen corvane_changes');
    } catch (err) {
      if (!afterLoss) {
        lost = true;
        client.end().catch(() => {});
        throw err;
      }
      retry((err as Error).message);
      return;
    }
    if (afterLoss && !lost) {
      console.error('[realtime] change listener back; channels are told to join again');
      this.rejoinAll();
    }
  }

  /**
   * Tells every channel that it may have missed changes, with the channel
   * error the client library answers by joining the channel again (and our
   * web client, on the renewed subscription, by reading its lists again).
   */
  private rejoinAll(): void {
    for (const conn of this.conns) {
      for (const channel of [...conn.channels.values()]) {
        this.drop(channel);
        conn.send({ joinRef: channel.joinRef, ref: null, topic: channel.topic, event: 'phx_error', payload: {} });
      }
    }
  }

  /**
   * Completes the WebSocket handshake of a connection the front admitted
   * (its key checked and counted) and serves it from then on.
   */
  adopt(id: number, req: IncomingMessage, socket: Duplex, head: Buffer, keyRole: Role, vsn: Vsn): void {
    // Counted until the socket is gone, also when the handshake fails.
    socket.once('close', () => this.ctx.counts.closed(id));
    socket.on('error', () => socket.destroy());
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = new Conn(id, ws, socket, vsn, keyRole);
      this.conns.add(conn);
      this.byId.set(id, conn);
      // With the public key, a connection that has not joined as a signed-in
      // user in a few seconds serves nobody: it is closed, and so cannot hold
      // a place that users' clients need.
      const grace =
        keyRole === 'anon'
          ? setTimeout(() => {
              if (conn.user === null) conn.refuse('join a channel as a signed-in user');
            }, this.ctx.config.realtimeJoinGraceMs).unref()
          : null;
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
        if (grace) clearTimeout(grace);
        this.conns.delete(conn);
        this.byId.delete(id);
        for (const channel of conn.channels.values()) this.index.remove(channel);
        conn.channels.clear();
      });
      ws.on('error', () => ws.terminate());
    });
  }

  /** Closes connection `id` (when it is still open). */
  dropConnection(id: number, reason: string): void {
    this.byId.get(id)?.refuse(reason);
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
    // Messages still waiting when the connection closed are dropped: a join
    // handled then would leave a channel behind that no socket serves.
    if (!this.conns.has(conn)) return;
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
        if (!(await this.tie(conn, caller, f))) return;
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
    if (!(await this.tie(conn, caller, f)) || !this.conns.has(conn)) return;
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
  private async tie(conn: Conn, caller: Caller, f: Frame): Promise<boolean> {
    if (conn.user !== null || caller.role !== 'authenticated' || typeof caller.claims.sub !== 'string') return true;
    const user = caller.claims.sub;
    if (!(await this.ctx.counts.tie(conn.id, user))) {
      conn.reply(f, 'error', { reason: 'too many connections for this user' });
      conn.refuse('too many connections for this user');
      return false;
    }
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
    const body = Buffer.from(JSON.stringify({
      schema: 'public',
      table: change.table,
      commit_timestamp: change.ts,
      type: change.type,
      record: change.type === 'DELETE' ? {} : row.record,
      old_record: change.type === 'DELETE' ? row.record : { id: change.id },
      columns: (table?.order ?? []).map((name) => ({ name, type: table!.columns.get(name)!.udt })),
      errors: null,
    }));
    recipients.forEach(({ channel, caller, ids }, i) => {
      // The channel may have left, or taken another token, while visibility was
      // asked: a token that puts the same question (a refresh) keeps the answer.
      if (!allowed[i] || channel.conn.channels.get(channel.topic) !== channel) return;
      if (channel.caller !== caller && questionOf(change.table, channel.caller, owner) !== questionOf(change.table, caller, owner)) return;
      channel.conn.sendChange(channel, ids, body);
    });
  }
}

/** Whether the channel's token has expired (`now` in milliseconds). */
function expired(channel: Channel, now: number): boolean {
  const exp = channel.caller.claims.exp;
  return typeof exp === 'number' && exp * 1000 <= now;
}
