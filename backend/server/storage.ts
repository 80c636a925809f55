// Files under /storage/v1. Object names are data only: each object's bytes
// live in a file named by the object's id, so no name can reach outside the
// storage folder. Who may read, add or remove an object is decided by the
// row-level security policies on storage.objects, checked by inserting,
// selecting or deleting the object's row under the caller's role and claims.
import { randomUUID } from 'node:crypto';
import { createReadStream, createWriteStream } from 'node:fs';
import { copyFile, mkdir, rename, stat, unlink } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import { Transform, type Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';
import type pg from 'pg';
import { HttpError, decodePart, header, readBody, sendJson, utf8 } from './http.ts';
import { asCaller, isDbError, type Client } from './db.ts';
import { resolveCaller, type Caller, type Keys, type TokenError } from './keys.ts';
import type { Config } from './settings.ts';

function storageError(status: number, error: string, message: string): HttpError {
  return new HttpError(status, { statusCode: String(status), error, message });
}

const notFound = () => storageError(404, 'not_found', 'Object not found');
const tooLarge = () => storageError(413, 'Payload too large', 'The object exceeded the maximum allowed size');

function storageTokenError(err: TokenError): HttpError {
  return storageError(403, 'Unauthorized', err.problem === 'expired' ? 'jwt expired' : 'invalid JWT');
}

/**
 * Checks an object name: percent-decoded segments, none empty, `.` or `..`,
 * no backslashes or control characters.
 */
export function objectName(raw: string): string {
  const decoded = decodePart(raw, () => storageError(400, 'InvalidKey', 'Invalid key: bad percent-encoding'));
  const segments = decoded.split('/');
  const bad =
    decoded.length === 0 ||
    decoded.length > 1024 ||
    /[\\\u0000-\u001f\u007f]/.test(decoded) ||
    segments.some((s) => s === '' || s === '.' || s === '..');
  if (bad) throw storageError(400, 'InvalidKey', `Invalid key: ${JSON.stringify(decoded)}`);
  return decoded;
}

interface Bucket {
  id: string;
  public: boolean;
  file_size_limit: string | null;
}

interface ObjectRow {
  id: string;
  metadata: { mimetype?: string; size?: number; cacheControl?: string; eTag?: string } | null;
  updated_at: Date;
}

export interface StorageContext {
  pool: pg.Pool;
  keys: Keys;
  config: Config;
}

/** Counts the bytes passing through and fails once they exceed `limit`. */
class Limiter extends Transform {
  size = 0;
  constructor(private readonly limit: number) {
    super();
  }
  _transform(chunk: Buffer, _enc: BufferEncoding, done: (err?: Error | null, data?: Buffer) => void) {
    this.size += chunk.length;
    if (this.size > this.limit) done(tooLarge());
    else done(null, chunk);
  }
}

/**
 * Writes `source` through `limiter` into `target`. When the limit is passed,
 * the rest of the source is read and dropped (up to a bound) before the
 * refusal is reported, so that the client is done sending and reads the answer.
 */
function save(source: Readable, limiter: Limiter, target: string, idleMs: number, abort: () => void): Promise<void> {
  return new Promise((resolve, reject) => {
    const out = createWriteStream(target, { mode: 0o600 });
    let failure: Error | null = null;
    let dropped = 0;
    // A sender that sends nothing for `idleMs` is cut off.
    let idle = setTimeout(stalled, idleMs);
    function stalled() {
      fail(storageError(408, 'Request timeout', 'The upload stalled'));
      source.destroy();
      abort();
    }
    source.on('data', () => {
      clearTimeout(idle);
      if (!failure) idle = setTimeout(stalled, idleMs);
    });
    out.once('close', () => clearTimeout(idle));
    const fail = (err: Error) => {
      if (failure) return;
      clearTimeout(idle);
      failure = err;
      source.unpipe(limiter);
      limiter.destroy();
      out.destroy();
      if (source.readableEnded || source.destroyed || (source as IncomingMessage).aborted) {
        reject(err);
        return;
      }
      source.on('data', (chunk: Buffer) => {
        dropped += chunk.length;
        if (dropped > 64 * 1024 * 1024) source.destroy();
      });
      source.once('end', () => reject(err));
      source.once('close', () => reject(err));
      source.resume();
    };
    source.once('error', fail);
    // A client that goes away mid-upload must not leave the transaction waiting.
    source.once('close', () => {
      if (!source.readableEnded) fail(storageError(400, 'Invalid request', 'The upload was interrupted'));
    });
    limiter.once('error', fail);
    out.once('error', fail);
    out.once('finish', () => {
      if (!failure) resolve();
    });
    source.pipe(limiter).pipe(out);
  });
}

export class Storage {
  private readonly objectsDir: string;
  private readonly tmpDir: string;

  constructor(private readonly ctx: StorageContext) {
    this.objectsDir = join(ctx.config.storageDir, 'objects');
    this.tmpDir = join(ctx.config.storageDir, 'tmp');
  }

  async init(): Promise<void> {
    await mkdir(this.objectsDir, { recursive: true, mode: 0o700 });
    await mkdir(this.tmpDir, { recursive: true, mode: 0o700 });
  }

  private fileOf(id: string): string {
    // ids come from the database (uuid), never from a request
    return join(this.objectsDir, id);
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL, path: string): Promise<void> {
    const method = req.method ?? 'GET';
    const m = /^\/object\/public\/([^/]+)\/(.+)$/.exec(path);
    if (m && (method === 'GET' || method === 'HEAD')) return this.publicRead(res, m[1], objectName(m[2]), method === 'HEAD');

    const caller = await resolveCaller(this.ctx.keys, req, url, storageTokenError);
    if (path === '/object/copy' && method === 'POST') return this.copy(req, res, caller);
    const single = /^\/object\/(?:authenticated\/)?([^/]+)\/(.+)$/.exec(path);
    if (single) {
      const bucket = await this.bucket(single[1]);
      const name = objectName(single[2]);
      if (method === 'GET' || method === 'HEAD') return this.download(res, caller, bucket, name, method === 'HEAD');
      if (method === 'POST' || method === 'PUT') {
        const upsert = method === 'PUT' || header(req, 'x-upsert') === 'true';
        return this.upload(req, res, caller, bucket, name, upsert);
      }
    }
    const bucketOnly = /^\/object\/([^/]+)\/?$/.exec(path);
    if (bucketOnly && method === 'DELETE') return this.remove(req, res, caller, await this.bucket(bucketOnly[1]));
    throw storageError(404, 'not_found', `no such storage endpoint: ${method} ${path}`);
  }

  private async bucket(raw: string): Promise<Bucket> {
    const id = decodePart(raw, () => storageError(404, 'Bucket not found', 'Bucket not found'));
    const r = await this.ctx.pool.query<Bucket>('select id, public, file_size_limit from storage.buckets where id = $1', [id]);
    if (!r.rows[0]) throw storageError(404, 'Bucket not found', 'Bucket not found');
    return r.rows[0];
  }

  private limitOf(bucket: Bucket): number {
    const own = bucket.file_size_limit === null ? Infinity : Number(bucket.file_size_limit);
    return Math.min(own, this.ctx.config.maxObjectBytes);
  }

  /** Runs `fn` in a transaction as the caller, mapping refusals to storage errors. */
  private async asCaller<T>(caller: Caller, fn: (c: Client) => Promise<T>): Promise<T> {
    try {
      return await asCaller(this.ctx.pool, caller, fn);
    } catch (err) {
      if (isDbError(err)) {
        if (err.code === '23505') throw storageError(409, 'Duplicate', 'The resource already exists');
        if (err.code === '42501') throw storageError(403, 'Unauthorized', 'new row violates row-level security policy');
        if (err.code?.startsWith('22')) throw storageError(400, 'InvalidKey', err.message);
      }
      throw err;
    }
  }

  /** The object's row if the caller may read it; missing and hidden look the same. */
  private async visible(c: Client, bucket: string, name: string): Promise<ObjectRow | undefined> {
    const r = await c.query<ObjectRow>('select id, metadata, updated_at from storage.objects where bucket_id = $1 and name = $2', [bucket, name]);
    return r.rows[0];
  }

  private async upload(req: IncomingMessage, res: ServerResponse, caller: Caller, bucket: Bucket, name: string, upsert: boolean) {
    const limit = this.limitOf(bucket);
    const owner = caller.role === 'authenticated' ? String(caller.claims.sub) : null;
    const conflict = upsert
      ? ' on conflict (bucket_id, name) do update set updated_at = now(), owner = excluded.owner, owner_id = excluded.owner_id, metadata = excluded.metadata, version = excluded.version'
      : '';
    const insertRow = (c: Client, metadata: Record<string, unknown>) =>
      c.query<{ id: string }>(
        `insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata, version)
         values ($1, $2, $3, $4::uuid, $4::text, $5, $6)${conflict} returning id`,
        [randomUUID(), bucket.id, name, owner, metadata, randomUUID()],
      );
    // The policies decide before a byte is stored: the row is tried and
    // taken back at once. No connection is held while the body arrives.
    const tried = Symbol('tried');
    await this.asCaller(caller, async (c) => {
      await insertRow(c, {});
      throw tried;
    }).catch((err) => {
      if (err !== tried) throw err;
    });
    const tmp = join(this.tmpDir, randomUUID());
    try {
      const { mimetype, cacheControl, size } = await this.receive(req, tmp, limit);
      // The row for real, checked again: the job may have moved on meanwhile,
      // or another upload taken the name.
      const metadata = { mimetype, size, contentLength: size, cacheControl, eTag: `"${randomUUID()}"`, lastModified: new Date().toISOString(), httpStatusCode: 200 };
      const id = await this.asCaller(caller, async (c) => {
        const objectId = (await insertRow(c, metadata)).rows[0].id;
        await rename(tmp, this.fileOf(objectId));
        return objectId;
      });
      sendJson(res, 200, { Key: `${bucket.id}/${name}`, Id: id });
    } catch (err) {
      await unlink(tmp).catch(() => {});
      throw err;
    }
  }

  /** Streams the request's file (raw body, or the file part of a form) to `target`. */
  private async receive(req: IncomingMessage, target: string, limit: number): Promise<{ mimetype: string; cacheControl: string; size: number }> {
    const type = header(req, 'content-type') ?? 'application/octet-stream';
    const limiter = new Limiter(limit);
    const counted = (source: Readable) => save(source, limiter, target, this.ctx.config.uploadIdleMs, () => req.destroy());

    if (!type.toLowerCase().startsWith('multipart/form-data')) {
      await counted(req);
      const cacheControl = (header(req, 'cache-control') ?? 'max-age=3600').replace(/^max-age=/, '');
      return { mimetype: type, cacheControl, size: limiter.size };
    }

    return new Promise((resolve, reject) => {
      let parser: busboy.Busboy;
      try {
        parser = busboy({ headers: req.headers, limits: { files: 1, fields: 20, fieldSize: 64 * 1024 } });
      } catch {
        reject(storageError(400, 'Invalid request', 'The form data could not be read'));
        return;
      }
      const fields: Record<string, string> = {};
      let file: Promise<void> | null = null;
      let mimetype = 'application/octet-stream';
      parser.on('field', (name, value) => {
        fields[name] = value;
      });
      parser.on('file', (_name, stream, info) => {
        if (file) {
          stream.resume();
          return;
        }
        mimetype = info.mimeType || mimetype;
        file = counted(stream);
        // keep a refusal for 'close' below
        file.catch(() => {});
      });
      parser.on('error', () => reject(storageError(400, 'Invalid request', 'The form data could not be read')));
      parser.on('close', () => {
        if (!file) {
          reject(storageError(400, 'Invalid request', 'The form data holds no file'));
          return;
        }
        file.then(
          () => resolve({ mimetype, cacheControl: fields.cacheControl ?? '3600', size: limiter.size }),
          reject,
        );
      });
      // A request that ends before its form did (the client went away, or a
      // stalled upload was cut off) ends the upload too.
      req.once('close', () => {
        if (!req.complete) reject(storageError(400, 'Invalid request', 'The upload was interrupted'));
      });
      req.pipe(parser);
    });
  }

  private async sendObject(res: ServerResponse, row: ObjectRow, headOnly: boolean): Promise<void> {
    const file = this.fileOf(row.id);
    let size: number;
    try {
      size = (await stat(file)).size;
    } catch {
      throw notFound();
    }
    const meta = row.metadata ?? {};
    res.writeHead(200, {
      'Content-Type': meta.mimetype || 'application/octet-stream',
      'Content-Length': String(size),
      'Cache-Control': `max-age=${/^\d+$/.test(meta.cacheControl ?? '') ? meta.cacheControl : '3600'}`,
      'Last-Modified': row.updated_at.toUTCString(),
      ...(meta.eTag ? { ETag: meta.eTag } : {}),
    });
    if (headOnly) {
      res.end();
      return;
    }
    await pipeline(createReadStream(file), res);
  }

  private async download(res: ServerResponse, caller: Caller, bucket: Bucket, name: string, headOnly: boolean) {
    const row = await this.asCaller(caller, (c) => this.visible(c, bucket.id, name));
    if (!row) throw notFound();
    await this.sendObject(res, row, headOnly);
  }

  private async publicRead(res: ServerResponse, bucketRaw: string, name: string, headOnly: boolean) {
    const bucket = await this.bucket(bucketRaw).catch(() => null);
    if (!bucket || !bucket.public) throw notFound();
    const r = await this.ctx.pool.query<ObjectRow>(
      'select id, metadata, updated_at from storage.objects where bucket_id = $1 and name = $2',
      [bucket.id, name],
    );
    if (!r.rows[0]) throw notFound();
    await this.sendObject(res, r.rows[0], headOnly);
  }

  private async jsonBody(req: IncomingMessage): Promise<Record<string, unknown>> {
    const buf = await readBody(req, 1024 * 1024, () => storageError(413, 'Payload too large', 'Request body is too large'));
    try {
      const v = JSON.parse(utf8(buf, () => storageError(400, 'Invalid request', 'The body is not valid UTF-8')));
      if (v && typeof v === 'object' && !Array.isArray(v)) return v;
    } catch (err) {
      if (err instanceof HttpError) throw err;
    }
    throw storageError(400, 'Invalid request', 'The body must be a JSON object');
  }

  private async copy(req: IncomingMessage, res: ServerResponse, caller: Caller) {
    const body = await this.jsonBody(req);
    if (typeof body.bucketId !== 'string' || typeof body.sourceKey !== 'string' || typeof body.destinationKey !== 'string') {
      throw storageError(400, 'Invalid request', 'bucketId, sourceKey and destinationKey are required');
    }
    const bucket = await this.bucket(body.bucketId);
    const target = typeof body.destinationBucket === 'string' ? await this.bucket(body.destinationBucket) : bucket;
    const from = objectName(body.sourceKey);
    const to = objectName(body.destinationKey);
    const owner = caller.role === 'authenticated' ? String(caller.claims.sub) : null;
    const tmp = join(this.tmpDir, randomUUID());
    try {
      const id = await this.asCaller(caller, async (c) => {
        const source = await this.visible(c, bucket.id, from);
        if (!source) throw notFound();
        const created = await c.query<{ id: string }>(
          `insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata)
           values ($1, $2, $3, $4::uuid, $4::text, $5) returning id`,
          [randomUUID(), target.id, to, owner, source.metadata],
        );
        const newId = created.rows[0].id;
        try {
          await copyFile(this.fileOf(source.id), tmp);
        } catch {
          throw notFound();
        }
        await rename(tmp, this.fileOf(newId));
        return newId;
      });
      sendJson(res, 200, { Key: `${target.id}/${to}`, Id: id });
    } catch (err) {
      await unlink(tmp).catch(() => {});
      throw err;
    }
  }

  private async remove(req: IncomingMessage, res: ServerResponse, caller: Caller, bucket: Bucket) {
    const body = await this.jsonBody(req);
    const prefixes = Array.isArray(body.prefixes) ? body.prefixes.filter((p): p is string => typeof p === 'string') : [];
    const names: string[] = [];
    for (const p of prefixes) {
      try {
        names.push(objectName(p));
      } catch {
        // a name that cannot exist is simply not removed
      }
    }
    const removed = names.length
      ? await this.asCaller(caller, async (c) =>
          (
            await c.query(
              `delete from storage.objects where bucket_id = $1 and name = any ($2)
               returning id, name, bucket_id, owner, owner_id, created_at, updated_at, last_accessed_at, metadata`,
              [bucket.id, names],
            )
          ).rows,
        )
      : [];
    await Promise.all(removed.map((r) => unlink(this.fileOf(r.id)).catch(() => {})));
    sendJson(res, 200, removed);
  }
}
