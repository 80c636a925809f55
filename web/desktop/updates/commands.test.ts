// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BASE, FakeChannel, chunked, installFakeBucket, installFakeShell, json, status } from './fakeShell';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  BUNDLE_TOO_LARGE,
  MANIFEST_TOO_LARGE,
  MAX_BUNDLE_BODY_BYTES,
  MAX_MANIFEST_BYTES,
  checkAppUpdate,
  checkWebUpdate,
  downloadWithProgress,
  installAppUpdate,
  installWebUpdate,
} from './commands';

vi.mock('../../data/client', () => ({ backendUrl: 'http://backend.test' }));

const WEB = `GET ${BASE}/web/latest.json`;
const manifest = (version: string, nativeApi = 1) => ({ version, nativeApi, url: '/web/web-0.3.0.zip', signature: 'c2ln' });

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('checkWebUpdate', () => {
  it.each([
    ['newer bundle', status(), json(manifest('0.3.0')), { kind: 'available', manifest: manifest('0.3.0') }],
    ['same as served', status(), json(manifest('0.2.1')), { kind: 'none' }],
    ['older than served', status({ webVersion: '0.4.0', fromUpdate: true }), json(manifest('0.3.0')), { kind: 'none' }],
    ['same as a newer staged one', status({ staged: '0.3.0' }), json(manifest('0.3.0')), { kind: 'none' }],
    ['newer than staged', status({ staged: '0.3.0' }), json(manifest('0.3.1')), { kind: 'available', manifest: manifest('0.3.1') }],
    [
      'staged older than served is no reference',
      status({ webVersion: '0.3.0', staged: '0.2.5' }),
      json(manifest('0.2.9')),
      { kind: 'none' },
    ],
    ['same as the version left for the built-in UI', status({ declined: '0.3.0' }), json(manifest('0.3.0')), { kind: 'none' }],
    ['older than the version left', status({ declined: '0.3.5' }), json(manifest('0.3.1')), { kind: 'none' }],
    [
      'newer than the version left',
      status({ declined: '0.3.0' }),
      json(manifest('0.3.1')),
      { kind: 'available', manifest: manifest('0.3.1') },
    ],
    ['a shell that names no declined version', status({ declined: undefined }), json(manifest('0.3.0')), { kind: 'available', manifest: manifest('0.3.0') }],
    ['needs a newer app', status(), json(manifest('0.3.0', 2)), { kind: 'needsApp', version: '0.3.0' }],
    ['for an older native API', status(), json(manifest('0.3.0', 0)), { kind: 'none' }],
    ['nothing published (404)', status(), json('missing', 404), { kind: 'none' }],
    ['nothing published (400)', status(), json('bucket', 400), { kind: 'none' }],
  ])('%s', async (_name, st, route, expected) => {
    installFakeBucket({ [WEB]: route });
    await expect(checkWebUpdate(st)).resolves.toEqual(expected);
  });

  it('fails on other statuses and on a body that is not JSON', async () => {
    installFakeBucket({ [WEB]: json('down', 500) });
    await expect(checkWebUpdate(status())).rejects.toThrow('update check failed (500)');
    installFakeBucket({ [WEB]: () => new Response('<html>', { status: 200 }) });
    await expect(checkWebUpdate(status())).rejects.toThrow(SyntaxError);
  });
});

describe('downloadWithProgress', () => {
  const bytes = (...n: number[]) => new Uint8Array(n);
  it.each([
    ['announced size', '5', 5],
    ['no Content-Length', null, null],
    ['empty header', '', null],
    ['zero', '0', null],
    ['not a number', 'five', null],
  ])('%s', async (_name, length, total) => {
    installFakeBucket({ 'GET http://x.test/b.zip': chunked([bytes(1, 2), bytes(3, 4, 5)], length) });
    const seen: unknown[] = [];
    const body = await downloadWithProgress('http://x.test/b.zip', (p) => seen.push(p));
    expect(Array.from(body)).toEqual([1, 2, 3, 4, 5]);
    expect(seen).toEqual([
      { downloaded: 2, total },
      { downloaded: 5, total },
    ]);
  });

  it('fails with the status', async () => {
    installFakeBucket({});
    await expect(downloadWithProgress('http://x.test/none.zip')).rejects.toThrow('download failed (404)');
  });
});

/** A body that never ends, one shared chunk after another; `pulled` counts the chunks read. */
function endless(chunkBytes: number, length: string | null = null) {
  const chunk = new Uint8Array(chunkBytes);
  const seen = { pulled: 0, cancelled: false };
  const route = () => {
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        seen.pulled += 1;
        controller.enqueue(chunk);
      },
      cancel() {
        seen.cancelled = true;
      },
    });
    const headers = new Headers();
    if (length !== null) headers.set('content-length', length);
    return new Response(body, { status: 200, headers });
  };
  return { route, seen };
}

describe("reads bounded by the shell's own limits", () => {
  it("the limits are the shell's", () => {
    const header = (path: string) => readFileSync(join(import.meta.dirname, '../../../src', path), 'utf8');
    expect(header('app_update/app_updater.hpp')).toMatch(/MAX_APP_MANIFEST_BYTES = 1u << 20;/);
    expect(MAX_MANIFEST_BYTES).toBe(1 << 20);
    const limits = header('web_update/bundle_limits.hpp');
    expect(limits).toMatch(/MAX_BUNDLE_BYTES = 314572800;/);
    expect(limits).toMatch(/MAX_BUNDLE_BODY_BYTES = MAX_BUNDLE_BYTES \+ 32u \* 1024 \* 1024;/);
    expect(MAX_BUNDLE_BODY_BYTES).toBe(314572800 + 32 * 1024 * 1024);
  });

  it('a manifest that never ends stops past 1 MiB', async () => {
    const { route, seen } = endless(64 * 1024);
    installFakeBucket({ [WEB]: route });
    await expect(checkWebUpdate(status())).rejects.toThrow(MANIFEST_TOO_LARGE);
    expect(seen.pulled).toBeLessThanOrEqual(MAX_MANIFEST_BYTES / (64 * 1024) + 3);
    expect(seen.cancelled).toBe(true);
  });

  it('a manifest announced larger than 1 MiB is not read', async () => {
    const { route, seen } = endless(1024, String(MAX_MANIFEST_BYTES + 1));
    installFakeBucket({ [WEB]: route });
    await expect(checkWebUpdate(status())).rejects.toThrow(MANIFEST_TOO_LARGE);
    expect(seen.cancelled).toBe(true);
  });

  it('a manifest of exactly 1 MiB is read', async () => {
    const text = JSON.stringify(manifest('0.3.0'));
    const padded = text + ' '.repeat(MAX_MANIFEST_BYTES - text.length);
    installFakeBucket({ [WEB]: () => new Response(padded, { status: 200 }) });
    await expect(checkWebUpdate(status())).resolves.toEqual({ kind: 'available', manifest: manifest('0.3.0') });
  });

  it('a bundle that never ends stops past the largest body the shell takes', async () => {
    const { route, seen } = endless(1024 * 1024);
    installFakeBucket({ 'GET http://x.test/endless.zip': route });
    let last = 0;
    await expect(downloadWithProgress('http://x.test/endless.zip', (p) => (last = p.downloaded))).rejects.toThrow(
      BUNDLE_TOO_LARGE,
    );
    expect(last).toBeLessThanOrEqual(MAX_BUNDLE_BODY_BYTES);
    expect(seen.pulled).toBeLessThanOrEqual(MAX_BUNDLE_BODY_BYTES / (1024 * 1024) + 3);
    expect(seen.cancelled).toBe(true);
  });

  it('a bundle announced larger than that is not read, and nothing reaches the shell', async () => {
    const { route } = endless(1024, String(MAX_BUNDLE_BODY_BYTES + 1));
    installFakeBucket({ [`GET ${BASE}/web/web-0.3.0.zip`]: route });
    const calls = installFakeShell({ web_update_install: () => '0.3.0' });
    await expect(installWebUpdate(manifest('0.3.0'))).rejects.toThrow(BUNDLE_TOO_LARGE);
    expect(calls).toEqual([]);
  });
});

describe('installWebUpdate', () => {
  it('fetches a bucket path with one slash and hands the bytes and headers to the shell', async () => {
    const requests = installFakeBucket({ [`GET ${BASE}/web/web-0.3.0.zip`]: chunked([new Uint8Array([7, 8])], '2') });
    const calls = installFakeShell({ web_update_install: () => '0.3.0' });
    await expect(installWebUpdate(manifest('0.3.0'))).resolves.toBe('0.3.0');
    expect(requests).toEqual([`GET ${BASE}/web/web-0.3.0.zip`]);
    expect(calls).toHaveLength(1);
    expect(Array.from(calls[0].args as Uint8Array)).toEqual([7, 8]);
    expect(calls[0].options).toEqual({ headers: { 'x-version': '0.3.0', 'x-native-api': '1', 'x-signature': 'c2ln' } });
  });
});

describe('application updates', () => {
  it('a missing manifest answers null without asking the shell', async () => {
    const requests = installFakeBucket({});
    const calls = installFakeShell({});
    await expect(checkAppUpdate()).resolves.toBeNull();
    expect(requests).toEqual([`HEAD ${BASE}/desktop/latest.json`]);
    expect(calls).toEqual([]);
  });

  it('any other status asks the shell with the manifest address', async () => {
    installFakeBucket({ [`HEAD ${BASE}/desktop/latest.json`]: json(null, 500) });
    const calls = installFakeShell({ app_update_check: () => null });
    await expect(checkAppUpdate()).resolves.toBeNull();
    expect(calls.map((c) => [c.command, c.args])).toEqual([
      ['app_update_check', { endpoint: `${BASE}/desktop/latest.json` }],
    ]);
  });

  it('install reports progress with the started total', async () => {
    installFakeShell({
      app_update_install: (_args, _o, channel) => {
        channel!.onmessage!({ event: 'started', data: { total: 10 } });
        channel!.onmessage!({ event: 'progress', data: { downloaded: 4 } });
        channel!.onmessage!({ event: 'progress', data: {} });
        channel!.onmessage!({ event: 'finished' });
        return null;
      },
    });
    const seen: unknown[] = [];
    await installAppUpdate((p) => seen.push(p));
    expect(seen).toEqual([
      { downloaded: 4, total: 10 },
      { downloaded: 0, total: 10 },
    ]);
    expect(FakeChannel.last?.closed).toBe(true);
  });
});
