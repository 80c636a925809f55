// A realtime process: started by the server's realtime front, it listens for
// the database's changes and serves the WebSocket connections the front hands
// it. It ends with the server (when the channel to the server closes).
import type { IncomingMessage } from 'node:http';
import type { Socket } from 'node:net';
import { createPool } from './db.ts';
import { Keys } from './keys.ts';
import type { FromShard, ToShard } from './realtime-front.ts';
import { Realtime, type ConnectionCounts } from './realtime.ts';
import { loadSchema, type SchemaCache } from './schema.ts';
import { loadConfig, sessionName } from './settings.ts';

const send = (m: FromShard) => {
  if (process.connected) process.send!(m);
};

/** Ties are answered by the front; unanswered ones are refused when the front goes. */
const waiting = new Map<number, (ok: boolean) => void>();
let seq = 0;
const counts: ConnectionCounts = {
  tie: (id, user) =>
    new Promise<boolean>((resolve) => {
      if (!process.connected) return resolve(false);
      waiting.set(++seq, resolve);
      send({ type: 'tie', seq, id, user });
    }),
  closed: (id) => send({ type: 'closed', id }),
};

const config = loadConfig();
// Changes are delivered one at a time: a few connections suffice.
const pool = createPool(config.databaseUrl, 4, sessionName(config, 'realtime'));
let schema: SchemaCache = await loadSchema(pool);
const realtime = new Realtime({ pool, keys: new Keys(config), config, schema: () => schema, counts });

let ending = false;
async function end(): Promise<void> {
  if (ending) return;
  ending = true;
  for (const resolve of waiting.values()) resolve(false);
  waiting.clear();
  await realtime.stop().catch(() => {});
  await pool.end().catch(() => {});
  process.exit(0);
}

process.on('disconnect', () => void end());
process.on('SIGTERM', () => void end());
// An interrupt at the terminal reaches the whole group: the server ends this process.
process.on('SIGINT', () => {});

process.on('message', (m: ToShard, socket?: Socket) => {
  if (m.type === 'conn') {
    // The client reset its connection while the socket waited to be handed
    // over: nothing arrives, and the connection's count is given back.
    if (!socket) return send({ type: 'closed', id: m.id });
    socket.on('error', () => socket.destroy());
    if (ending) return void socket.destroy();
    // The front read the request; the handshake needs its method, target and headers.
    const req = { method: m.method, url: m.url, headers: m.headers, socket } as unknown as IncomingMessage;
    realtime.adopt(m.id, req, socket, Buffer.from(m.head, 'base64'), m.keyRole, m.vsn);
  } else if (m.type === 'drop') {
    realtime.dropConnection(m.id, 'too many connections without a signed-in user');
  } else if (m.type === 'tied') {
    waiting.get(m.seq)?.(m.ok);
    waiting.delete(m.seq);
  } else if (m.type === 'schema') {
    loadSchema(pool)
      .then((s) => (schema = s))
      .catch((err) => console.error(`[realtime] schema reload failed: ${(err as Error).message}`));
  }
});

await realtime.start();
send({ type: 'ready' });
