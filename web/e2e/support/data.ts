// Test data for the data-layer, frame, dashboard and job-list specs: rows
// written as a worker would (service role) or as the user's own client would
// (the user's access token), over the backend's plain HTTP interface.
import { randomUUID } from 'node:crypto';
import { expect, type Page } from '@playwright/test';
import { backend, backendCall, passwordSession, serviceCall, type TestUser } from './backend';

type Json = Record<string, unknown>;

const representation = { Prefer: 'return=representation' };

/** Rows inserted as the worker side would (any column, any owner). */
export function serviceInsert<T = Json>(table: string, rows: Json | Json[]): Promise<T[]> {
  return serviceCall<T[]>(`/rest/v1/${table}`, { method: 'POST', headers: representation, body: JSON.stringify(rows) });
}

export function serviceUpdate<T = Json>(table: string, filter: string, patch: Json): Promise<T[]> {
  return serviceCall<T[]>(`/rest/v1/${table}?${filter}`, { method: 'PATCH', headers: representation, body: JSON.stringify(patch) });
}

/** The user's own backend client, reduced to plain calls with their access token. */
export async function userApi(user: Pick<TestUser, 'email' | 'password'>) {
  const session = (await passwordSession(user)) as { access_token: string };
  const auth = { apikey: backend.publishableKey, token: session.access_token };
  const api = <T>(path: string, init: RequestInit = {}) => backendCall<T>(path, auth, init);
  return {
    insertJob: async (fields: Json) =>
      (await api<Json[]>('/rest/v1/jobs', { method: 'POST', headers: representation, body: JSON.stringify(fields) }))[0],
    rpc: (name: string, args: Json) =>
      api<Json>(`/rest/v1/rpc/${name}`, {
        method: 'POST',
        headers: { Accept: 'application/vnd.pgrst.object+json' },
        body: JSON.stringify(args),
      }),
  };
}

/** A job row for the service role to insert: an agent job of `owner` in the given status. */
export function jobRow(owner: string, over: Json = {}): Json {
  return {
    owner_id: owner,
    title: `Job ${randomUUID().slice(0, 6)}`,
    instructions: '',
    builtin_agent: 'ostrevan',
    options: {},
    priority: 0,
    status: 'succeeded',
    ...over,
  };
}

/**
 * A worker no demo worker drives: jobs aimed at it stay queued, and its row is
 * what the test says (status, heartbeat).
 */
export async function parkedWorker(over: Json = {}): Promise<Json & { id: string }> {
  const [row] = await serviceInsert<Json & { id: string }>('workers', {
    name: `zz-e2e-${randomUUID().slice(0, 8)}`,
    status: 'offline',
    last_heartbeat_at: null,
    engines: ['claude-code'],
    capabilities: { builtin_agents: [] },
    ...over,
  });
  return row;
}

/** The text of an element of the page, trimmed. */
export async function textOf(page: Page, selector: string): Promise<string> {
  return ((await page.locator(selector).first().textContent()) ?? '').trim().replace(/\s+/g, ' ');
}

/**
 * Records every status a job's row shows from now on, from inside the page (a
 * state that lasts only a few hundred milliseconds is still seen). Read them
 * back with `seenStatuses`.
 */
export async function recordRowStatuses(page: Page, jobId: string): Promise<void> {
  await page.evaluate((id) => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>)[`__seen_${id}`] = seen;
    const look = () => {
      const pill = document.querySelector(`#job-row-${CSS.escape(id)} .mr-status-pill`);
      const status = pill?.className.match(/mr-status--(\w+)/)?.[1];
      if (status && seen[seen.length - 1] !== status) seen.push(status);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    look();
  }, jobId);
}

export async function seenStatuses(page: Page, jobId: string): Promise<string[]> {
  return page.evaluate((id) => (window as unknown as Record<string, string[]>)[`__seen_${id}`] ?? [], jobId);
}

/** Waits until the row shows the status. */
export async function expectRowStatus(page: Page, jobId: string, status: string, timeout = 20_000): Promise<void> {
  await expect(page.locator(`#job-row-${jobId} .mr-status--${status}`)).toBeVisible({ timeout });
}

/** One realtime frame (protocol 2.0.0: join ref, ref, topic, event, payload). */
type Frame = [string | null, string | null, string, string, Record<string, unknown>];

function parseFrame(message: string | Buffer): Frame | null {
  if (typeof message !== 'string') return null;
  try {
    const frame = JSON.parse(message) as unknown;
    return Array.isArray(frame) && frame.length === 5 ? (frame as Frame) : null;
  } catch {
    return null;
  }
}

export interface RealtimeLink {
  /** Drops the connection and refuses new ones, as a lost network does. */
  cut(): void;
  /** Lets the page connect again. */
  restore(): void;
  /** How many times the server accepted a join of the topic (counted as the server answers). */
  joins(topic: string): number;
  /** How many connections the page opened. */
  connections(): number;
  /** The access tokens the page gave the server, in order: with each join and each renewal. */
  tokens(): { event: 'phx_join' | 'access_token'; token: string }[];
  /** The texts of the server's system messages that reported an error (such as an expired token). */
  errors(): string[];
}

/**
 * Puts the page's realtime connections through the test: it can cut them, and
 * it can hold back the server's answers to leaving a channel for a while, as a
 * slow network does.
 */
export async function routeRealtime(page: Page, options: { holdLeaveRepliesMs?: number } = {}): Promise<RealtimeLink> {
  let isCut = false;
  let connections = 0;
  const joinCounts = new Map<string, number>();
  const tokens: { event: 'phx_join' | 'access_token'; token: string }[] = [];
  const errors: string[] = [];
  const open = new Set<{ close: () => Promise<void> }>();
  await page.routeWebSocket(/\/realtime\/v1\/websocket/, (ws) => {
    if (isCut) {
      void ws.close({ code: 1011, reason: 'network down' });
      return;
    }
    connections += 1;
    const server = ws.connectToServer();
    const pending = new Map<string, string>(); // ref → what the client sent (phx_join / phx_leave)
    const held = new Map<string, { until: number; queue: (string | Buffer)[] }>(); // topic → frames held back
    const entry = { close: () => ws.close({ code: 1011, reason: 'network down' }) };
    open.add(entry);
    ws.onClose(() => open.delete(entry));
    ws.onMessage((message) => {
      const frame = parseFrame(message as string);
      if (frame && frame[1] && (frame[3] === 'phx_join' || frame[3] === 'phx_leave')) pending.set(frame[1], frame[3]);
      const token = frame?.[4].access_token;
      if (frame && (frame[3] === 'phx_join' || frame[3] === 'access_token') && typeof token === 'string') {
        tokens.push({ event: frame[3], token });
      }
      if (frame && frame[3] === 'phx_leave' && options.holdLeaveRepliesMs) {
        // From now on this topic's answers come late (in order), like over a slow link.
        const slot = { until: Date.now() + options.holdLeaveRepliesMs, queue: [] as (string | Buffer)[] };
        held.set(frame[2], slot);
        setTimeout(() => {
          held.delete(frame[2]);
          for (const m of slot.queue) ws.send(m);
        }, options.holdLeaveRepliesMs);
      }
      server.send(message);
    });
    server.onMessage((message) => {
      const frame = parseFrame(message as string);
      const asked = frame && frame[3] === 'phx_reply' && frame[1] ? pending.get(frame[1]) : undefined;
      if (frame && asked === 'phx_join' && frame[4].status === 'ok') {
        joinCounts.set(frame[2], (joinCounts.get(frame[2]) ?? 0) + 1);
      }
      if (frame && frame[3] === 'system' && frame[4].status === 'error') errors.push(String(frame[4].message));
      const slot = frame ? held.get(frame[2]) : undefined;
      if (slot) slot.queue.push(message);
      else ws.send(message);
    });
  });
  return {
    cut() {
      isCut = true;
      for (const c of [...open]) void c.close();
    },
    restore() {
      isCut = false;
    },
    joins: (topic) => joinCounts.get(`realtime:${topic}`) ?? 0,
    connections: () => connections,
    tokens: () => [...tokens],
    errors: () => [...errors],
  };
}
