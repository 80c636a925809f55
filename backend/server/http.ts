// Small HTTP helpers shared by the services: errors, JSON answers, CORS and
// bounded body reading.
import type { IncomingMessage, ServerResponse } from 'node:http';

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly headers: Record<string, string> = {},
  ) {
    super(typeof body === 'object' && body && 'message' in body ? String((body as { message: unknown }).message) : `HTTP ${status}`);
  }
}

/** Headers the browser may read from our answers. */
const EXPOSED = 'Content-Range, Content-Length, Content-Type, Content-Location, Location, ETag, X-Supabase-Api-Version';

/**
 * CORS: the backend is reached by bearer tokens, never by cookies, so any
 * origin may call it: browsers during development and the desktop shell's
 * own scheme origin alike.
 */
export function applyCors(req: IncomingMessage, res: ServerResponse): void {
  const origin = req.headers.origin;
  res.setHeader('Access-Control-Allow-Origin', origin && origin !== 'null' ? origin : '*');
  res.setHeader('Vary', 'Origin');
  res.setHeader('Access-Control-Expose-Headers', EXPOSED);
}

export function answerPreflight(req: IncomingMessage, res: ServerResponse): void {
  const asked = req.headers['access-control-request-headers'];
  res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS');
  res.setHeader(
    'Access-Control-Allow-Headers',
    typeof asked === 'string' && /^[\w\-, ]*$/.test(asked)
      ? asked
      : 'authorization, apikey, content-type, x-client-info, x-upsert, prefer, accept-profile, content-profile, x-supabase-api-version, x-retry-count, cache-control, range',
  );
  res.setHeader('Access-Control-Max-Age', '86400');
  res.writeHead(204);
  res.end();
}

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  sendText(res, status, JSON.stringify(body), 'application/json; charset=utf-8', headers);
}

export function sendText(
  res: ServerResponse,
  status: number,
  text: string,
  contentType: string,
  headers: Record<string, string> = {},
  headOnly = false,
): void {
  const buf = Buffer.from(text, 'utf8');
  res.writeHead(status, { ...headers, 'Content-Type': contentType, 'Content-Length': String(buf.length) });
  res.end(headOnly ? undefined : buf);
}

export function sendEmpty(res: ServerResponse, status: number, headers: Record<string, string> = {}): void {
  res.writeHead(status, headers);
  res.end();
}

/**
 * Reads the whole body, refusing more than `limit` bytes: a declared length
 * is refused before anything is read. The stream is left open after a
 * refusal, for `discardBody`, so that the client can read the answer.
 */
export function readBody(req: IncomingMessage, limit: number, tooLarge: () => HttpError): Promise<Buffer> {
  const declared = Number(req.headers['content-length']);
  if (Number.isFinite(declared) && declared > limit) return Promise.reject(tooLarge());
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    const done = () => {
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('error', onError);
      req.off('close', onClose);
    };
    const onData = (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        done();
        chunks.length = 0;
        reject(tooLarge());
      } else chunks.push(chunk);
    };
    const onEnd = () => {
      done();
      resolve(Buffer.concat(chunks));
    };
    const onError = (err: Error) => {
      done();
      reject(err);
    };
    const onClose = () => {
      done();
      reject(new HttpError(400, { message: 'The request body was cut off' }));
    };
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('error', onError);
    req.on('close', onClose);
  });
}

/**
 * Reads and drops what is left of a request's body, up to `limit` bytes;
 * past that the connection is closed. Lets a client that is still sending
 * read an early refusal, without letting it send for ever.
 */
export function discardBody(req: IncomingMessage, limit = 64 * 1024 * 1024): void {
  if (req.complete || req.destroyed) return;
  let dropped = 0;
  req.on('data', (chunk: Buffer) => {
    dropped += chunk.length;
    if (dropped > limit) req.destroy();
  });
  req.on('error', () => {});
  req.resume();
}

/**
 * The request target as a path (exactly as sent) and a URL for its query.
 * Never throws: a target that is not a path (`//[`, `*`, an absolute URL)
 * answers null.
 */
export function requestTarget(req: IncomingMessage): { path: string; url: URL } | null {
  const target = req.url ?? '/';
  if (!target.startsWith('/') || target.startsWith('//')) return null;
  const q = target.indexOf('?');
  const path = q >= 0 ? target.slice(0, q) : target;
  const url = new URL('http://localhost/');
  url.pathname = path;
  url.search = q >= 0 ? target.slice(q) : '';
  return { path, url };
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

/** The body as text; bytes that are not UTF-8 answer `onError()` rather than replacement characters. */
export function utf8(buf: Buffer, onError: () => HttpError): string {
  try {
    return strictUtf8.decode(buf);
  } catch {
    throw onError();
  }
}

/** Whether a parsed JSON value holds a NUL character in any string or key (the database stores none). */
export function holdsNul(value: unknown): boolean {
  if (typeof value === 'string') return value.includes('\u0000');
  if (Array.isArray(value)) return value.some(holdsNul);
  if (value && typeof value === 'object') return Object.entries(value).some(([k, v]) => k.includes('\u0000') || holdsNul(v));
  return false;
}

export function header(req: IncomingMessage, name: string): string | undefined {
  const v = req.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

export function bearer(req: IncomingMessage): string | undefined {
  const h = header(req, 'authorization');
  if (!h) return undefined;
  const m = /^bearer\s+(.+)$/i.exec(h.trim());
  return m ? m[1].trim() : undefined;
}

/** Percent-decodes one path part; malformed encodings answer `onError()`. */
export function decodePart(part: string, onError: () => HttpError): string {
  try {
    return decodeURIComponent(part);
  } catch {
    throw onError();
  }
}
