// @vitest-environment jsdom
import { createStore } from 'jotai';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BASE, chunked, installFakeBucket, installFakeShell, json, status } from './fakeShell';
import { dueNotice } from './notices';
import { initialUpdateState, updateOperations, updateStateAtom, updateSummary } from './state';
import type { UpdateState } from './state';

vi.mock('../../data/client', () => ({ backendUrl: 'http://backend.test' }));

const WEB = `GET ${BASE}/web/latest.json`;
const APP_HEAD = `HEAD ${BASE}/desktop/latest.json`;
const BUNDLE = `GET ${BASE}/web/web.zip`;
const info = { version: '0.3.0', currentVersion: '0.2.2', notes: null, date: null };
const webManifest = (version: string, nativeApi = 1) => ({ version, nativeApi, url: 'web/web.zip', signature: 's' });

afterEach(() => vi.unstubAllGlobals());

function setup(initial: Partial<UpdateState> = {}, enabled = true) {
  const store = createStore();
  store.set(updateStateAtom, { ...initialUpdateState, ...initial });
  const ops = updateOperations(store, enabled, () => 1234);
  return { store, ops, state: () => store.get(updateStateAtom) };
}

describe('a check', () => {
  it('finds both kinds of update and downloads the bundle with progress', async () => {
    const st = status();
    const requests = installFakeBucket({
      [APP_HEAD]: json(null, 200),
      [WEB]: json(webManifest('0.3.0')),
      [BUNDLE]: chunked([new Uint8Array(3)], null),
    });
    let staged: string | null = null;
    const calls = installFakeShell({
      web_update_status: () => ({ ...st, staged }),
      app_update_check: () => info,
      web_update_install: () => (staged = '0.3.0'),
    });
    const { ops, store, state } = setup();
    const phases: string[] = [];
    store.sub(updateStateAtom, () => phases.push(JSON.stringify(state().web)));
    await ops.check();
    expect(state()).toMatchObject({
      checking: false,
      lastChecked: 1234,
      error: null,
      app: { phase: 'available', info },
      web: { phase: 'ready', version: '0.3.0' },
      status: { staged: '0.3.0' },
    });
    expect(phases).toContain(JSON.stringify({ phase: 'downloading', version: '0.3.0', progress: { downloaded: 3, total: null } }));
    expect(requests).toEqual([APP_HEAD, WEB, BUNDLE]);
    expect(calls.map((c) => c.command)).toEqual([
      'web_update_status',
      'app_update_check',
      'web_update_install',
      'web_update_status',
    ]);
  });

  it('in portable mode skips the application and still updates the bundle', async () => {
    const requests = installFakeBucket({ [WEB]: json(webManifest('0.3.0')), [BUNDLE]: chunked([new Uint8Array(1)], '1') });
    installFakeShell({ web_update_status: () => status({ portable: true }), web_update_install: () => '0.3.0' });
    const { ops, state } = setup();
    await ops.check();
    expect(requests).not.toContain(APP_HEAD);
    expect(state().web).toEqual({ phase: 'ready', version: '0.3.0' });
    expect(state().app).toEqual({ phase: 'idle' });
  });

  it('with dev set stops after the status', async () => {
    const requests = installFakeBucket({});
    installFakeShell({ web_update_status: () => status({ dev: true }) });
    const { ops, state } = setup();
    await ops.check();
    expect(requests).toEqual([]);
    expect(state()).toMatchObject({ checking: false, lastChecked: 1234, error: null });
  });

  it('with a shell that cannot update downloads nothing and says why', async () => {
    const requests = installFakeBucket({
      [APP_HEAD]: json(null, 200),
      [WEB]: json(webManifest('0.3.0')),
      [BUNDLE]: chunked([new Uint8Array(3)], '3'),
    });
    const reason = 'no updater public key configured';
    const calls = installFakeShell({ web_update_status: () => status({ cannotUpdate: reason }) });
    const { ops, state } = setup();
    await ops.check();
    expect(requests).toEqual([]);
    expect(calls.map((c) => c.command)).toEqual(['web_update_status']);
    expect(state()).toMatchObject({ checking: false, lastChecked: 1234, web: { phase: 'idle' }, app: { phase: 'idle' } });
    expect(updateSummary(state())).toEqual({ cannotUpdate: reason, upToDate: false });
  });

  it('after going back to the built-in UI the version left is not downloaded again', async () => {
    const requests = installFakeBucket({ [WEB]: json(webManifest('0.3.0')), [BUNDLE]: chunked([new Uint8Array(1)], '1') });
    const calls = installFakeShell({ web_update_status: () => status({ portable: true, declined: '0.3.0' }) });
    const { ops, state } = setup();
    await ops.check();
    expect(requests).toEqual([WEB]);
    expect(calls.map((c) => c.command)).toEqual(['web_update_status']);
    expect(state().web).toEqual({ phase: 'idle' });
    expect(updateSummary(state())).toEqual({ cannotUpdate: null, upToDate: true });
  });

  it('does nothing outside the shell', async () => {
    const requests = installFakeBucket({});
    const calls = installFakeShell({});
    const { ops, state } = setup({}, false);
    await ops.check();
    expect(requests).toEqual([]);
    expect(calls).toEqual([]);
    expect(state().lastChecked).toBeNull();
  });

  it('joins the failures, the application first, and a failed install returns the bundle to idle', async () => {
    installFakeBucket({ [APP_HEAD]: json(null, 200), [WEB]: json(webManifest('0.3.0')), [BUNDLE]: chunked([], '0') });
    installFakeShell({
      web_update_status: () => status(),
      app_update_check: () => {
        throw 'Could not fetch a valid release JSON from the remote';
      },
      web_update_install: () => {
        throw 'the bundle\'s signature is invalid';
      },
    });
    const { ops, state } = setup();
    await ops.check();
    expect(state().error).toBe("Could not fetch a valid release JSON from the remote; the bundle's signature is invalid");
    expect(state().web).toEqual({ phase: 'idle' });
    expect(state().lastChecked).toBe(1234);
  });

  it('a 404 on the application manifest returns an available release to idle; needsApp is noted', async () => {
    installFakeBucket({ [WEB]: json(webManifest('0.3.0', 2)) });
    installFakeShell({ web_update_status: () => status() });
    const { ops, state } = setup({ app: { phase: 'available', info } });
    await ops.check();
    expect(state().app).toEqual({ phase: 'idle' });
    expect(state().needsAppFor).toBe('0.3.0');
  });

  it('a failing status ends the check silently', async () => {
    installFakeBucket({});
    installFakeShell({
      web_update_status: () => {
        throw 'down';
      },
    });
    const { ops, state } = setup({ status: status() });
    await ops.check();
    expect(state()).toMatchObject({ error: null, lastChecked: 1234, checking: false, status: status() });
  });

  it('a status naming a staged bundle offers it at once', async () => {
    installFakeShell({ web_update_status: () => status({ staged: '0.3.0' }) });
    const { ops, state } = setup();
    await ops.refreshStatus();
    expect(state().web).toEqual({ phase: 'ready', version: '0.3.0' });
  });
});

describe('applyWeb', () => {
  it('a refused switch shows the failure, and the next check downloads the version anew', async () => {
    const refusal = 'the staged web bundle 0.3.0 is missing or incomplete; check for updates again';
    let staged: string | null = '0.3.0';
    const requests = installFakeBucket({ [WEB]: json(webManifest('0.3.0')), [BUNDLE]: chunked([new Uint8Array(2)], '2') });
    installFakeShell({
      web_update_status: () => status({ portable: true, staged }),
      web_update_apply: () => {
        staged = null; // the shell gave the version up
        throw refusal;
      },
      web_update_install: () => (staged = '0.3.0'),
    });
    const { ops, state } = setup({ web: { phase: 'ready', version: '0.3.0' } });
    await expect(ops.applyWeb()).rejects.toBe(refusal);
    expect(state()).toMatchObject({ web: { phase: 'idle' }, error: refusal, status: { staged: null } });
    expect(updateSummary(state()).upToDate).toBe(false);

    await ops.check();
    expect(requests).toEqual([WEB, BUNDLE]);
    expect(state()).toMatchObject({ web: { phase: 'ready', version: '0.3.0' }, error: null });
  });
});

describe('installApp', () => {
  it('downloads with progress and ends installed', async () => {
    installFakeShell({
      app_update_install: (_a, _o, channel) => {
        channel!.onmessage!({ event: 'started', data: { total: 4 } });
        channel!.onmessage!({ event: 'progress', data: { downloaded: 4 } });
        return null;
      },
    });
    const { ops, state } = setup({ app: { phase: 'available', info }, error: 'old' });
    await ops.installApp();
    expect(state().app).toEqual({ phase: 'installed', info });
    expect(state().error).toBeNull();
  });

  it('a failure shows the release again with the error', async () => {
    installFakeShell({
      app_update_install: () => {
        throw 'The signature verification failed';
      },
    });
    const { ops, state } = setup({ app: { phase: 'available', info } });
    await ops.installApp();
    expect(state().app).toEqual({ phase: 'available', info });
    expect(state().error).toBe('The signature verification failed');
  });

  it('does nothing unless a release is available', async () => {
    const calls = installFakeShell({});
    const { ops } = setup();
    await ops.installApp();
    expect(calls).toEqual([]);
  });
});

describe('dueNotice', () => {
  const ready = { phase: 'ready', version: '0.3.1' } as const;
  it.each([
    ['application available holds back the web notice', { phase: 'available', info } as const, ready, 'app-0.3.0'],
    ['application installed', { phase: 'installed', info } as const, ready, 'app-installed-0.3.0'],
    ['bundle ready', { phase: 'idle' } as const, ready, 'web-0.3.1'],
    ['downloading shows nothing', { phase: 'downloading', info, progress: null } as const, { phase: 'idle' } as const, null],
  ])('%s', (_name, app, web, key) => {
    expect(dueNotice(app, web)?.key ?? null).toBe(key);
  });
});
