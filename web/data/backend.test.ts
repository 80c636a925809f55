// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BACKEND_URL_SETTING,
  PUBLISHABLE_KEY_SETTING,
  createBackendClient,
  createQueryClient,
  hostOf,
  readBackendSettings,
} from './backend';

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
  it('keeps reads fresh 30 s, retries once, refetches on focus', () => {
    const q = createQueryClient().getDefaultOptions().queries!;
    expect([q.staleTime, q.retry, q.refetchOnWindowFocus]).toEqual([30_000, 1, true]);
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
