// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BACKEND_URL_SETTING,
  PUBLISHABLE_KEY_SETTING,
  createBackendClient,
  createQueryClient,
  hostOf,
  readBackendSettings,
  sessionStorageArea,
} from './backend';
import { must } from './answer';
import { backendUnreachable, refusedAsMalformed, retryRead } from './failures';

const KEY = 'sb_publishable_corvaneLocalDevelopmentKey00000';

describe('readBackendSettings', () => {
  it.each([
    ['local backend', 'http://127.0.0.1:54421', KEY, true],
    ['hosted backend', 'https://abc.example.co', KEY, true],
    ['missing key still starts', 'http://127.0.0.1:54421', '', false],
    ['blank key counts as missing', 'http://127.0.0.1:54421', '   ', false],
  ])('%s', (_name, url, key, configured) => {
    const s = readBackendSettings({ [BACKEND_URL_SETTING]: url, [PUBLISHABLE_KEY_SETTING]: key });
    expect(s.configured).toBe(configured);
    expect(s.url).toBe(url);
  });

  it.each([[undefined], [''], ['127.0.0.1:54421'], ['ftp://example.com'], ['not a url']])(
    'refuses the URL %s',
    (url) => {
      expect(() => readBackendSettings({ [BACKEND_URL_SETTING]: url, [PUBLISHABLE_KEY_SETTING]: KEY })).toThrow(
        BACKEND_URL_SETTING,
      );
    },
  );

  it.each([
    ['http://127.0.0.1:54421', '127.0.0.1:54421'],
    ['https://abc.example.co', 'abc.example.co'],
    ['https://abc.example.co:8443/base', 'abc.example.co:8443'],
  ])('host of %s is %s', (url, host) => {
    expect(hostOf(url)).toBe(host);
  });
});

describe('createBackendClient', () => {
  it('reads once when the backend answers 503 (no retries beneath the query cache)', async () => {
    const fetchFn = vi.fn(async () => new Response('{"message":"unavailable"}', { status: 503 }));
    const client = createBackendClient(
      { url: 'http://127.0.0.1:9', key: KEY, configured: true },
      { fetch: fetchFn as unknown as typeof fetch },
    );
    const { error } = await client.from('jobs').select('*');
    expect(error).not.toBeNull();
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });

  it('can be built without a key: calls fail like any other call', async () => {
    const fetchFn = vi.fn(async () => new Response('{"message":"Invalid API key"}', { status: 401 }));
    const client = createBackendClient(
      { url: 'http://127.0.0.1:9', key: '', configured: false },
      { fetch: fetchFn as unknown as typeof fetch },
    );
    const { error } = await client.from('jobs').select('*');
    expect(error?.message).toBe('Invalid API key');
  });
});

describe('query cache defaults', () => {
  it('keeps reads fresh 30 s, retries with the read rule, refetches on focus', () => {
    const q = createQueryClient().getDefaultOptions().queries!;
    expect([q.staleTime, q.retry, q.refetchOnWindowFocus]).toEqual([30_000, retryRead, true]);
  });

  // The errors as the client answers them, with the status the backend gave.
  const answered = async (status: number, body: string) => {
    const fetchFn = async () => new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
    const client = createBackendClient({ url: 'http://127.0.0.1:9', key: KEY, configured: true }, { fetch: fetchFn as typeof fetch });
    return client.from('jobs').select('*').eq('id', 'not-a-uuid').maybeSingle();
  };
  const unreachable = async () => {
    const fetchFn = async () => {
      throw new TypeError('Failed to fetch');
    };
    const client = createBackendClient({ url: 'http://127.0.0.1:9', key: KEY, configured: true }, { fetch: fetchFn as typeof fetch });
    return client.from('jobs').select('*');
  };
  const raised = async (answer: Promise<{ data: unknown; error: unknown; status: number }>) => {
    try {
      must(await answer);
    } catch (error) {
      return error;
    }
    throw new Error('the answer had no error');
  };

  // label, failures so far, retried, unreachable, refused as malformed, the error
  it.each<[string, number, boolean, boolean, boolean, () => Promise<unknown>]>([
    ['malformed (400)', 0, false, false, true, () => raised(answered(400, '{"code":"22P02","message":"invalid input syntax for type uuid"}'))],
    ['server error (500)', 0, true, false, false, () => raised(answered(500, '{"message":"boom"}'))],
    ['unavailable (503)', 0, true, true, false, () => raised(answered(503, '{"message":"unavailable"}'))],
    ['no answer at all', 0, true, true, false, () => raised(unreachable())],
    ['unavailable, second failure', 1, false, true, false, () => raised(answered(503, '{"message":"unavailable"}'))],
    ['an error of our own', 0, true, false, false, async () => new Error('archive broken')],
    ['storage: object missing', 0, true, false, false, async () => Object.assign(new Error('Object not found'), { status: 404 })],
    ['storage: no answer', 0, true, true, false, async () => Object.assign(new Error('Failed to fetch'), { originalError: new TypeError('Failed to fetch') })],
  ])('%s (after %i failures): retried %s, unreachable %s, refused %s', async (_label, failures, retried, unreachableBackend, refused, make) => {
    const error = await make();
    expect(retryRead(failures, error)).toBe(retried);
    expect(backendUnreachable(error)).toBe(unreachableBackend);
    expect(refusedAsMalformed(error)).toBe(refused);
  });
});

describe('client module start-up', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.resetModules();
    vi.restoreAllMocks();
  });

  it('without a key: one console warning, not configured, client still exists', async () => {
    vi.stubEnv(BACKEND_URL_SETTING, 'http://127.0.0.1:54421');
    vi.stubEnv(PUBLISHABLE_KEY_SETTING, '');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const mod = await import('./client');
    expect(mod.backendConfigured).toBe(false);
    expect(mod.supabaseClient).toBeDefined();
    expect(mod.backendHost).toBe('127.0.0.1:54421');
    expect(mod.artifactBucket).toBe('job-artifacts');
    // (the auth library also warns about several clients in one test process)
    const ours = warn.mock.calls.map((c) => String(c[0])).filter((t) => t.startsWith('[corvane]'));
    expect(ours).toHaveLength(1);
    const text = ours[0];
    expect(text.startsWith('[corvane] Missing')).toBe(true);
    expect(text).toContain(`${BACKEND_URL_SETTING} / ${PUBLISHABLE_KEY_SETTING}`);
  });

  it('with a key: configured and silent', async () => {
    vi.stubEnv(BACKEND_URL_SETTING, 'http://127.0.0.1:54421');
    vi.stubEnv(PUBLISHABLE_KEY_SETTING, KEY);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const mod = await import('./client');
    expect(mod.backendConfigured).toBe(true);
    expect(warn.mock.calls.map((c) => String(c[0])).filter((t) => t.startsWith('[corvane]'))).toEqual([]);
  });
});

describe('session storage area', () => {
  const failing = (what: 'get' | 'set' | 'all'): Storage =>
    ({
      getItem: () => {
        if (what !== 'set') throw new Error('blocked');
        return null;
      },
      setItem: () => {
        throw new Error(what === 'set' ? 'quota exceeded' : 'blocked');
      },
      removeItem: () => {
        throw new Error('blocked');
      },
    }) as unknown as Storage;

  it.each([
    ['no storage at all', () => undefined],
    ['storage access throws', () => { throw new Error('SecurityError'); }],
    ['every call throws', () => failing('all')],
    ['writes refused (quota)', () => failing('set')],
  ] as [string, () => Storage | undefined][])('%s: a sign-in still holds for the page', (_label, local) => {
    const area = sessionStorageArea(local);
    expect(area.getItem('corvane-auth')).toBeNull();
    area.setItem('corvane-auth', '{"token":1}');
    expect(area.getItem('corvane-auth')).toBe('{"token":1}');
    area.removeItem('corvane-auth');
    expect(area.getItem('corvane-auth')).toBeNull();
  });

  it('with working storage it reads what another page wrote and keeps nothing of its own', () => {
    const data = new Map<string, string>();
    const local = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    } as unknown as Storage;
    const area = sessionStorageArea(() => local);
    area.setItem('corvane-auth', 'a');
    expect(data.get('corvane-auth')).toBe('a');
    data.delete('corvane-auth'); // signed out in another tab
    expect(area.getItem('corvane-auth')).toBeNull();
  });
});
