// The realtime front: admits WebSocket connections under /realtime/v1/websocket
// (path and key checked, connections per key counted) and hands each one, as
// its socket, to one of a few realtime processes (realtime-shard.ts). Sending a
// change to a thousand sockets is mostly the kernel's work per socket; spread
// over processes it runs on several cores at once instead of one after another.
// The front keeps the connection counts for all of them: a signed-in user's
// limit holds whichever process serves each of the user's connections.
//
// Every client connects with the publishable key and only then joins with its
// user's token, so the publishable key's budget is one that anyone can fill:
// once it is reached, the oldest connection that still holds no signed-in
// user makes room for the new one (a client of ours joins within a moment of
// connecting), and such a connection is closed anyway when it has not joined
// as a signed-in user within a few seconds (realtime.ts). A connection counts
// against its user's limit alone from its first join with the user's token.
import { fork, type ChildProcess } from 'node:child_process';
import type { IncomingMessage } from 'node:http';
import type { Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import { requestTarget } from './http.ts';
import type { Keys, Role } from './keys.ts';
import type { Config } from './settings.ts';
import type { Vsn } from './realtime.ts';

/** From the front to a realtime process. */
export type ToShard =
  | { type: 'conn'; id: number; keyRole: Role; vsn: Vsn; method: string; url: string; headers: IncomingMessage['headers']; head: string }
  | { type: 'tied'; seq: number; ok: boolean }
  /** Close connection `id`: it made room for a newer one. */
  | { type: 'drop'; id: number }
  | { type: 'schema' };

/** From a realtime process to the front. */
export type FromShard = { type: 'ready' } | { type: 'tie'; seq: number; id: number; user: string } | { type: 'closed'; id: number };

interface Held {
  keyRole: Role;
  user: string | null;
}

interface Shard {
  child: ChildProcess;
  ready: boolean;
  conns: Map<number, Held>;
}

const SHARD_ENTRY = new URL('./realtime-shard.ts', import.meta.url).pathname;
/** A realtime process that does not come up in this time fails the start. */
const START_LIMIT_MS = 60_000;

export class RealtimeFront {
  private readonly shards: (Shard | null)[];
  /** Open connections that no signed-in user holds, per API key role, oldest first, with their process. */
  private readonly untied = new Map<Role, Map<number, Shard>>();
  /** Open connections per signed-in user. */
  private readonly perUser = new Map<string, number>();
  private nextId = 1;
  private stopped = false;

  constructor(
    private readonly config: Config,
    private readonly keys: Keys,
  ) {
    this.shards = Array.from({ length: config.realtimeProcesses }, () => null);
  }

  /** Starts the realtime processes; resolves once each listens for changes. */
  async start(): Promise<void> {
    await Promise.all(this.shards.map((_, i) => this.spawn(i)));
  }

  async stop(): Promise<void> {
    this.stopped = true;
    await Promise.all(
      this.shards.map(
        (shard) =>
          new Promise<void>((resolve) => {
            if (!shard || shard.child.exitCode !== null || shard.child.signalCode !== null) return resolve();
            const timer = setTimeout(() => shard.child.kill('SIGKILL'), 5000);
            shard.child.once('exit', () => {
              clearTimeout(timer);
              resolve();
            });
            shard.child.kill('SIGTERM');
          }),
      ),
    );
  }

  /** The schema changed: every realtime process reads it again. */
  reloadSchema(): void {
    for (const shard of this.shards) if (shard?.ready) shard.child.send({ type: 'schema' } satisfies ToShard);
  }

  /** The realtime processes' ids (their memory and CPU count as the server's). */
  pids(): number[] {
    return this.shards.flatMap((s) => (s?.child.pid ? [s.child.pid] : []));
  }

  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    // The HTTP server let go of the socket: until it is handed over (and
    // after a refusal) errors on it are ours. A client that resets it then
    // must not end the server.
    socket.on('error', () => socket.destroy());
    const refuse = (status: string) => {
      socket.write(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      socket.destroy();
    };
    const url = requestTarget(req)?.url;
    if (!url) return refuse('400 Bad Request');
    if (url.pathname.replace(/\/+$/, '') !== '/realtime/v1/websocket') return refuse('404 Not Found');
    // Browsers and the desktop shell (origin corvane://localhost) alike may
    // connect: access rests on the key and the tokens, not on the origin.
    const keyRole = this.keys.keyRole(url.searchParams.get('apikey') ?? (req.headers['apikey'] as string | undefined));
    if (!keyRole) return refuse('401 Unauthorized');
    // The process serving the fewest connections takes it.
    let shard: Shard | null = null;
    for (const s of this.shards) if (s?.ready && (!shard || s.conns.size < shard.conns.size)) shard = s;
    if (!shard) return refuse('503 Service Unavailable');
    let untied = this.untied.get(keyRole);
    if (!untied) this.untied.set(keyRole, (untied = new Map()));
    if (untied.size >= this.config.realtimeSocketsPerKey) {
      // Only the holders of the secret key are refused; with the public key
      // the oldest connection without a user goes.
      const oldest = keyRole === 'anon' ? untied.entries().next().value : undefined;
      if (!oldest) return refuse('429 Too Many Requests');
      const [oldId, holder] = oldest;
      this.release(holder, oldId);
      holder.child.send({ type: 'drop', id: oldId } satisfies ToShard);
    }

    const id = this.nextId++;
    shard.conns.set(id, { keyRole, user: null });
    untied.set(id, shard);
    const msg: ToShard = {
      type: 'conn',
      id,
      keyRole,
      vsn: url.searchParams.get('vsn') === '2.0.0' ? '2.0.0' : '1.0.0',
      method: req.method ?? 'GET',
      url: req.url ?? '/',
      headers: req.headers,
      head: head.toString('base64'),
    };
    const target = shard;
    // Sockets wait in turn to be handed over; one that is gone by then goes
    // without its handle, and the realtime process gives its count back.
    target.child.send(msg, socket as Socket, (err) => {
      if (!err) return;
      this.release(target, id);
      socket.destroy();
    });
  }

  private spawn(index: number): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const child = fork(SHARD_ENTRY, [], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
      const shard: Shard = { child, ready: false, conns: new Map() };
      this.shards[index] = shard;
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error('a realtime process did not start'));
      }, START_LIMIT_MS);
      child.on('message', (m: FromShard) => this.onMessage(shard, m, () => {
        clearTimeout(timer);
        resolve();
      }));
      child.on('error', (err) => console.error(`[realtime] realtime process: ${err.message}`));
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        const wasReady = shard.ready;
        shard.ready = false;
        // Its connections went with it; their clients connect again.
        for (const id of [...shard.conns.keys()]) this.release(shard, id);
        if (!wasReady) return reject(new Error(`a realtime process ended while starting (${signal ?? code})`));
        if (this.stopped) return;
        console.error(`[realtime] a realtime process ended (${signal ?? code}); starting another`);
        setTimeout(() => {
          if (!this.stopped) this.spawn(index).catch((err) => console.error(`[realtime] ${(err as Error).message}`));
        }, 1000).unref();
      });
    });
  }

  private onMessage(shard: Shard, m: FromShard, started: () => void): void {
    if (m.type === 'ready') {
      shard.ready = true;
      started();
    } else if (m.type === 'tie') {
      shard.child.send({ type: 'tied', seq: m.seq, ok: this.tie(shard, m.id, String(m.user)) } satisfies ToShard);
    } else if (m.type === 'closed') {
      this.release(shard, m.id);
    }
  }

  /** Counts connection `id` as the user's, unless the user holds as many as allowed. */
  private tie(shard: Shard, id: number, user: string): boolean {
    const held = shard.conns.get(id);
    if (!held) return false; // already closed
    if (held.user !== null) return held.user === user;
    if ((this.perUser.get(user) ?? 0) >= this.config.realtimeSocketsPerUser) return false;
    this.untied.get(held.keyRole)?.delete(id);
    count(this.perUser, user, 1);
    held.user = user;
    return true;
  }

  private release(shard: Shard, id: number): void {
    const held = shard.conns.get(id);
    if (!held) return;
    shard.conns.delete(id);
    if (held.user === null) this.untied.get(held.keyRole)?.delete(id);
    else count(this.perUser, held.user, -1);
  }
}

function count<K>(counts: Map<K, number>, key: K, by: number): void {
  const n = (counts.get(key) ?? 0) + by;
  if (n > 0) counts.set(key, n);
  else counts.delete(key);
}
