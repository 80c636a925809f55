// The demo data as the web client sees it after `scripts/stack.sh up`, and
// the seed run again on the same stack.

import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { userClient } from '../worker/client.ts';
import { service, stackConfigured, stackEnv } from '../worker/stack-testing.ts';
import { stateDir } from '../server/settings.ts';
import { demoSettingsPath, loadDemoSettings, type DemoSettings } from './accounts.ts';

const run = promisify(execFile);
const backendDir = new URL('..', import.meta.url).pathname;

function seed(...args: string[]) {
  return run('npx', ['tsx', 'seed/index.ts', ...args], { cwd: backendDir, env: process.env, timeout: 120_000 });
}

describe('demo settings file', () => {
  it.each([
    [undefined, '.state/stack'],
    ['.state/mine', '.state/mine'],
    ['/tmp/elsewhere', '/tmp/elsewhere'],
  ])('lives in the state folder the stack uses (CORVANE_STATE=%s)', (value, expected) => {
    const root = new URL('../..', import.meta.url).pathname.replace(/\/$/, '');
    const dir = stateDir(value === undefined ? {} : { CORVANE_STATE: value });
    expect(dir).toBe(expected.startsWith('/') ? expected : `${root}/${expected}`);
  });

  it('is made once per installation, private, with fresh passwords and valid codes', () => {
    const a = mkdtempSync(join(tmpdir(), 'corvane-seed-'));
    const b = mkdtempSync(join(tmpdir(), 'corvane-seed-'));
    try {
      const first = loadDemoSettings(a);
      expect(loadDemoSettings(a)).toEqual(first);
      expect(statSync(demoSettingsPath(a)).mode & 0o777).toBe(0o600);
      const other = loadDemoSettings(b);
      expect(other.admin.password).not.toBe(first.admin.password);
      expect(other.user.password).not.toBe(first.user.password);
      expect(first.admin.password).not.toBe(first.user.password);
      for (const code of Object.values(first.invitations)) expect(code).toMatch(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$/);
    } finally {
      rmSync(a, { recursive: true, force: true });
      rmSync(b, { recursive: true, force: true });
    }
  });
});

describe('demo accounts printout', () => {
  it.each([
    ['the stack on CORVANE_PORT', { CORVANE_PORT: '55999' }, 'http://127.0.0.1:55999'],
    ['the default port', {}, 'http://127.0.0.1:54421'],
    ['CORVANE_BACKEND_URL when given', { CORVANE_PORT: '55999', CORVANE_BACKEND_URL: 'http://127.0.0.1:55998/' }, 'http://127.0.0.1:55998'],
  ])('names %s', async (_, env: Record<string, string>, url) => {
    const dir = mkdtempSync(join(tmpdir(), 'corvane-seed-'));
    try {
      loadDemoSettings(dir);
      const { CORVANE_PORT: _port, CORVANE_BACKEND_URL: _url, ...rest } = process.env;
      const { stdout } = await run('npx', ['tsx', 'seed/index.ts', '--credentials'], {
        cwd: backendDir,
        env: { ...rest, CORVANE_STATE: dir, ...env },
        timeout: 60_000,
      });
      expect(stdout.split('\n')[0]).toBe(`Demo accounts on ${url}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe.runIf(stackConfigured)('demo data on a live stack', () => {
  let settings: DemoSettings;
  let user: SupabaseClient;
  let admin: SupabaseClient;
  let userId: string;

  beforeAll(async () => {
    settings = loadDemoSettings(stateDir());
    user = userClient(stackEnv());
    admin = userClient(stackEnv());
    const u = await user.auth.signInWithPassword({ email: settings.user.email, password: settings.user.password });
    const a = await admin.auth.signInWithPassword({ email: settings.admin.email, password: settings.admin.password });
    expect(u.error).toBeNull();
    expect(a.error).toBeNull();
    userId = u.data.user!.id;
    expect(a.data.user!.app_metadata.role).toBe('admin');
    expect(u.data.user!.app_metadata.role).toBeUndefined();
    expect(a.data.user!.user_metadata.display_name).toBe('Corvane Admin');
  });

  afterAll(async () => {
    await Promise.all([user?.auth.signOut(), admin?.auth.signOut()]);
  });

  it("gives the demo accounts' profile rows their display names, as the header shows them", async () => {
    for (const [account, client] of [[settings.user, user], [settings.admin, admin]] as const) {
      const { data: me } = await client.auth.getUser();
      const { data, error } = await client.from('profiles').select('display_name').eq('id', me.user!.id).single();
      expect(error).toBeNull();
      expect(data!.display_name).toBe(account.display_name);
    }
  });

  it('has the invitations in each state, only the open one valid', async () => {
    const anon = userClient(stackEnv());
    const valid = async (code: string) => (await anon.rpc('invitation_valid', { p_code: code })).data;
    expect(await valid(settings.invitations.open)).toBe(true);
    expect(await valid(settings.invitations.open.toLowerCase())).toBe(true);
    expect(await valid(settings.invitations.revoked)).toBe(false);
    expect(await valid(settings.invitations.expired)).toBe(false);
    expect(await valid(settings.invitations.used)).toBe(false);
    // Administrators see them; users do not.
    expect((await admin.from('invitations').select('code')).data).toHaveLength(4);
    expect((await user.from('invitations').select('code')).data).toEqual([]);
  });

  it('has the built-in agents in both languages', async () => {
    const { data } = await user.from('builtin_agents').select('*').order('sort_order', { ascending: true });
    expect(data!.map((a) => [a.id, a.enabled])).toEqual([
      ['ostrevan', true],
      ['quillon', true],
      ['sablo', false],
    ]);
    for (const agent of data!) {
      expect(Object.keys(agent.name).sort()).toEqual(['en', 'zh-CN']);
      expect(Object.keys(agent.summary).sort()).toEqual(['en', 'zh-CN']);
      for (const ext of agent.input_extensions) expect(ext).toMatch(/^\.[a-z0-9]+$/);
    }
    expect(data![0]).toMatchObject({ input_extensions: ['.dxf', '.zip'], default_effort: 'high' });
    expect(data![1]).toMatchObject({ efforts: null, default_effort: null });
  });

  it('has workers whose reports cover every case the workers page shows', async () => {
    const { data } = await user.from('workers').select('*').order('name', { ascending: true });
    const demo = data!.filter((w) => ['atlas-01', 'birch-02', 'cedar-03'].includes(w.name));
    expect(demo).toHaveLength(3);
    const [atlas, birch, cedar] = demo;
    expect(atlas.engine_status.codex.subscription.kind).toBe('none');
    expect(atlas.engines).toContain('gemini-cli');
    expect(atlas.engine_status).not.toHaveProperty('gemini-cli');
    const percents = demo.flatMap((w) => Object.values(w.engine_status as Record<string, { limits: Array<{ used_percent: number }> }>))
      .flatMap((s) => s.limits.map((l) => l.used_percent));
    expect(percents).toEqual(expect.arrayContaining([79.9, 80, 100, 250]));
    const limitIds = Object.values(atlas.engine_status as Record<string, { limits: Array<{ id: string; model?: string }> }>)
      .flatMap((s) => s.limits);
    expect(limitIds.find((l) => l.id === 'weekly_model')!.model).toBe('Opus');
    expect(birch.capabilities).toEqual({ os: 'macos', arch: 'aarch64', builtin_agents: ['ostrevan', 'quillon', 'sablo'] });
    expect(birch.engine_status.codex.efforts.map((e: { value: string }) => e.value)).toEqual(['low', 'medium', 'high', 'xhigh']);
    // cedar-03 stopped hours ago without signing off.
    expect(Date.now() - Date.parse(cedar.last_heartbeat_at)).toBeGreaterThan(90_000);
    expect(cedar.version).toBe('');
    expect(cedar.capabilities.builtin_agents.length).toBeGreaterThan(6);

    const accounts = await admin.from('worker_accounts').select('*');
    expect(accounts.data!.length).toBeGreaterThanOrEqual(3);
    expect((await user.from('worker_accounts').select('*')).data).toEqual([]);
  });

  it('gives the user and the administrator demo jobs to look at', async () => {
    const mine = await user.from('jobs').select('title,status,builtin_agent').eq('owner_id', userId);
    const statuses = new Set(mine.data!.map((j) => j.status));
    for (const s of ['succeeded', 'failed', 'cancelled', 'draft']) expect(statuses).toContain(s);
    const adminJobs = await admin.from('jobs').select('title,status,builtin_agent');
    expect(adminJobs.data!.find((j) => j.builtin_agent === null)).toMatchObject({ status: 'succeeded' });
  });

  it('runs again without adding anything, and never prints passwords into its log', async () => {
    const db = service();
    const counts = async () => {
      const out: Record<string, number> = {};
      for (const table of ['jobs', 'job_events', 'job_artifacts', 'workers', 'worker_accounts', 'builtin_agents', 'invitations']) {
        const { count, error } = await db.from(table).select('*', { count: 'exact', head: true });
        expect(error).toBeNull();
        out[table] = count!;
      }
      return out;
    };
    const before = await counts();
    const { stdout } = await seed();
    expect(await counts()).toEqual(before);
    expect(stdout).not.toContain(settings.user.password);
    expect(stdout).not.toContain(settings.admin.password);
    // The passwords still work after the rerun.
    const again = userClient(stackEnv());
    expect((await again.auth.signInWithPassword({ email: settings.user.email, password: settings.user.password })).error).toBeNull();

    const shown = (await seed('--credentials')).stdout;
    expect(shown).toContain(`admin@example.com    ${settings.admin.password}`);
    expect(shown).toContain(`user@example.com     ${settings.user.password}`);
    expect(shown).toContain(settings.invitations.open);

    // Without a seeded state folder there is nothing to show, and nothing is made up.
    const empty = mkdtempSync(join(tmpdir(), 'corvane-seed-'));
    try {
      const failed = await run('npx', ['tsx', 'seed/index.ts', '--credentials'], {
        cwd: backendDir,
        env: { ...process.env, CORVANE_STATE: empty },
      }).catch((e: { code: number; stderr: string }) => e);
      expect(failed).toMatchObject({ code: 1 });
      expect((failed as { stderr: string }).stderr).toContain('run scripts/stack.sh up first');
      expect(existsSync(demoSettingsPath(empty))).toBe(false);
    } finally {
      rmSync(empty, { recursive: true, force: true });
    }
  });
});
