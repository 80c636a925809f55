// The local backend: accounts, tables and procedures, storage and realtime
// change feeds on one loopback port, backed by a real PostgreSQL.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { Auth } from './auth.ts';
import { createPool, isPoolTimeout } from './db.ts';
import { HttpError, answerPreflight, applyCors, discardBody, requestTarget, sendJson } from './http.ts';
import { Keys } from './keys.ts';
import { handleRest, type RestContext } from './rest.ts';
import { loadSchema, type SchemaCache } from './schema.ts';
import { loadConfig, sessionName } from './settings.ts';
import { Storage } from './storage.ts';
import { RealtimeFront } from './realtime-front.ts';

async function startServer() {
  const config = loadConfig();
  const pool = createPool(config.databaseUrl, 40, sessionName(config, 'server'));
  const keys = new Keys(config);
  let schema: SchemaCache = await loadSchema(pool);
  const rest: RestContext = { pool, keys, schema: () => schema };
  const auth = new Auth({ pool, keys, config });
  const storage = new Storage({ pool, keys, config });
  await storage.init();
  const realtime = new RealtimeFront(config, keys);

  async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    // Routing uses the path as sent: URL parsing would resolve dot segments
    // (also percent-encoded ones) and so change which object a name means.
    const target = requestTarget(req);
    if (!target) throw new HttpError(400, { message: 'invalid request target: expected a path' });
    const { path, url } = target;
    if (path === '/health') return sendJson(res, 200, { status: 'ok', pid: process.pid });
    if (path.startsWith('/rest/v1')) return handleRest(rest, req, res, url, path.slice('/rest/v1'.length));
    if (path.startsWith('/auth/v1')) return auth.handle(req, res, url, path.slice('/auth/v1'.length));
    if (path.startsWith('/storage/v1')) return storage.handle(req, res, url, path.slice('/storage/v1'.length));
    throw new HttpError(404, { message: `no such endpoint: ${path}` });
  }

  const server = createServer((req, res) => {
    applyCors(req, res);
    if (req.method === 'OPTIONS') return answerPreflight(req, res);
    route(req, res).catch((err) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (err instanceof HttpError) {
        sendJson(res, err.status, err.body, err.headers);
      } else if (isPoolTimeout(err)) {
        sendJson(res, 503, { code: 'PGRST003', message: 'Timed out acquiring connection from connection pool.', details: null, hint: null });
      } else {
        console.error(`[server] ${req.method} ${req.url?.split('?')[0]}: ${(err as Error).stack ?? err}`);
        sendJson(res, 500, { code: 'internal', message: 'internal server error', details: null, hint: null });
      }
      // A body the handler did not read (refused early) is drained, up to a
      // bound, so the connection stays usable.
      discardBody(req);
    });
  });
  // Time limits: the headers, and the whole request with its body (uploads
  // included); a stalled upload is cut off sooner by the storage service.
  server.headersTimeout = 20_000;
  server.requestTimeout = 120_000;
  server.on('upgrade', (req, socket, head) => realtime.upgrade(req, socket, head));
  await realtime.start();

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, () => resolve());
  });
  console.log(`[server] listening on http://${config.host}:${config.port} (auto-confirm ${config.autoConfirm ? 'on' : 'off'})`);

  // Picks up schema changes (a migration applied while running) on SIGHUP.
  process.on('SIGHUP', () => {
    loadSchema(pool)
      .then((s) => {
        schema = s;
        realtime.reloadSchema();
        console.log('[server] schema reloaded');
      })
      .catch((err) => console.error(`[server] schema reload failed: ${err.message}`));
  });

  const stop = async () => {
    // No new connections; those open are cut. (Waiting for the close to
    // complete would wait on the realtime processes' sockets as well, which
    // end with those processes.)
    server.close();
    server.closeAllConnections();
    await realtime.stop();
    await pool.end();
  };
  return { stop };
}

const running = await startServer().catch((err) => {
  console.error(`[server] could not start: ${(err as Error).message}`);
  process.exit(1);
});
for (const signal of ['SIGTERM', 'SIGINT'] as const) {
  process.once(signal, () => {
    running
      .stop()
      .catch(() => {})
      .finally(() => process.exit(0));
  });
}
