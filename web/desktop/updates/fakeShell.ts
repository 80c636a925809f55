// Test doubles: the shell's bridge object and the update bucket.
import { expect, vi } from 'vitest';
import { BRIDGE_GLOBAL } from '../bridge';
export { status } from './sampleStatus';

export const BASE = 'http://backend.test/storage/v1/object/public/app-updates';

type Handler = (args: unknown, options?: { headers?: Record<string, string> }, channel?: FakeChannel) => unknown;

export class FakeChannel {
  static last: FakeChannel | null = null;
  id = 1;
  closed = false;
  constructor(public onmessage: ((m: unknown) => void) | null = null) {
    FakeChannel.last = this;
  }
  close() {
    this.closed = true;
  }
}

/** Installs a bridge whose commands answer through `handlers`; records every call. */
export function installFakeShell(handlers: Record<string, Handler>) {
  const calls: { command: string; args: unknown; options?: { headers?: Record<string, string> } }[] = [];
  const bridge = {
    Channel: FakeChannel,
    invoke: vi.fn(async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      calls.push({ command, args, options });
      const handler = handlers[command];
      if (!handler) throw `unknown command ${command}`;
      const channel = (args as { onProgress?: FakeChannel } | undefined)?.onProgress;
      return handler(args, options, channel);
    }),
  };
  (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = bridge;
  return calls;
}

type Route = () => Response | Promise<Response>;

/** Replaces fetch with the given routes ("GET url" or "HEAD url"); records every request. */
export function installFakeBucket(routes: Record<string, Route>) {
  const requests: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const key = `${init?.method ?? 'GET'} ${url}`;
      requests.push(key);
      expect(init?.cache).toBe('no-store');
      const route = routes[key];
      if (!route) return new Response('missing', { status: 404 });
      return route();
    }),
  );
  return requests;
}

export function json(value: unknown, statusCode = 200): Route {
  return () => new Response(JSON.stringify(value), { status: statusCode });
}

/** A body that arrives in the given chunks, with or without a Content-Length. */
export function chunked(chunks: Uint8Array[], length: string | null): Route {
  return () => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const c of chunks) controller.enqueue(c);
        controller.close();
      },
    });
    const headers = new Headers();
    if (length !== null) headers.set('content-length', length);
    return new Response(body, { status: 200, headers });
  };
}
