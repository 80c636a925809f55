// Accounts: sign-up with invitation codes, sign-in, refresh, sign-out.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AuthApiError } from '@supabase/supabase-js';
import { anon, backend, client, extraServer, newInvitation, newUser, service, uniqueEmail, withToken } from './helpers.ts';

async function invitation(code: string) {
  const { data } = await service().from('invitations').select('*').eq('code', code).single();
  return data;
}

async function userCount(email: string): Promise<number> {
  const { data } = await service().auth.admin.listUsers({ perPage: 1000 });
  return data.users.filter((u) => u.email === email.toLowerCase()).length;
}

describe('sign-up', () => {
  it('creates a confirmed account with a session, a profile with the sign-up name, and counts the code once', async () => {
    const code = await newInvitation({ max_uses: 2 });
    const email = uniqueEmail('New.Person').replace('new', 'NEW');
    const c = anon();
    const { data, error } = await c.auth.signUp({
      email: `  ${email} `.trim(),
      password: 'secret12',
      options: { data: { invite_code: ` ${code.toLowerCase()} `, display_name: 'New Person' } },
    });
    expect(error).toBeNull();
    expect(data.session?.access_token).toBeTruthy();
    expect(data.user).toMatchObject({ email: email.toLowerCase(), user_metadata: { display_name: 'New Person' } });
    expect((await invitation(code))?.uses).toBe(1);
    const profile = await c.from('profiles').select('*').eq('id', data.user!.id).maybeSingle();
    expect(profile.data).toEqual({ id: data.user!.id, display_name: 'New Person', locale: 'zh-CN' });
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ['a name with blanks around it', { display_name: '  Ada Lovelace ' }, 'Ada Lovelace'],
    ['no name', {}, null],
    ['a name of blanks only', { display_name: '   ' }, null],
    ['a name that is not a text', { display_name: { first: 'Ada' } }, null],
  ])('fills the new profile row from a sign-up with %s', async (_what, metadata, expected) => {
    const code = await newInvitation();
    const c = anon();
    const { data, error } = await c.auth.signUp({
      email: uniqueEmail('named'),
      password: 'secret12',
      options: { data: { invite_code: code, ...metadata } },
    });
    expect(error).toBeNull();
    const profile = await c.from('profiles').select('display_name').eq('id', data.user!.id).single();
    expect(profile.data).toEqual({ display_name: expected });
  });

  it('leaves the profile of an account the service role provisions without a name', async () => {
    const { data, error } = await service().auth.admin.createUser({
      email: uniqueEmail('provisioned'),
      password: 'secret12',
      email_confirm: true,
      user_metadata: { display_name: 'Made Here' },
    });
    expect(error).toBeNull();
    const profile = await service().from('profiles').select('display_name').eq('id', data.user!.id).single();
    expect(profile.data).toEqual({ display_name: null });
  });

  it.each([
    ['an unknown code', async () => 'ZZZZZZZZZZ'],
    ['a revoked code', () => newInvitation({ revoked_at: new Date().toISOString() })],
    ['an expired code', () => newInvitation({ expires_at: new Date(Date.now() - 1000).toISOString() })],
    ['a used-up code', () => newInvitation({ max_uses: 1, uses: 1 })],
    ['no code at all', async () => ''],
  ])('refuses %s and creates no account', async (_what, makeCode) => {
    const code = await makeCode();
    const email = uniqueEmail();
    const { data, error } = await anon().auth.signUp({ email, password: 'secret12', options: { data: code ? { invite_code: code } : {} } });
    expect(error).toBeInstanceOf(AuthApiError);
    expect(error).toMatchObject({ status: 422, code: 'invite_invalid' });
    expect(error!.message).toMatch(/invitation code is not valid/i);
    expect(data.session).toBeNull();
    expect(await userCount(email)).toBe(0);
  });

  it('refuses an address that is taken without counting a use', async () => {
    const taken = await newUser();
    const code = await newInvitation();
    const { error } = await anon().auth.signUp({ email: taken.email.toUpperCase(), password: 'secret12', options: { data: { invite_code: code } } });
    expect(error).toMatchObject({ status: 422, code: 'user_already_exists', message: 'User already registered' });
    expect((await invitation(code))?.uses).toBe(0);
  });

  it('refuses a short password', async () => {
    const code = await newInvitation();
    const { error } = await anon().auth.signUp({ email: uniqueEmail(), password: '12345', options: { data: { invite_code: code } } });
    expect(error).toMatchObject({ status: 422, code: 'weak_password' });
    expect((await invitation(code))?.uses).toBe(0);
  });

  it('gives a single-use code to exactly one of two simultaneous sign-ups', async () => {
    const code = await newInvitation({ max_uses: 1 });
    const emails = [uniqueEmail('racer'), uniqueEmail('racer')];
    const results = await Promise.all(
      emails.map((email) => anon().auth.signUp({ email, password: 'secret12', options: { data: { invite_code: code } } })),
    );
    expect(results.filter((r) => r.error === null)).toHaveLength(1);
    expect(results.filter((r) => r.error?.code === 'invite_invalid')).toHaveLength(1);
    expect((await userCount(emails[0])) + (await userCount(emails[1]))).toBe(1);
    expect((await invitation(code))?.uses).toBe(1);
  });
});

describe('sign-in and sessions', () => {
  it('signs in with any case of the address and refuses a wrong password alike for known and unknown addresses', async () => {
    const u = await newUser();
    const ok = await anon().auth.signInWithPassword({ email: u.email.toUpperCase(), password: u.password });
    expect(ok.error).toBeNull();
    expect(ok.data.session?.user.id).toBe(u.id);
    for (const email of [u.email, uniqueEmail('nobody')]) {
      const bad = await anon().auth.signInWithPassword({ email, password: 'wrong password' });
      expect(bad.error).toMatchObject({ status: 400, code: 'invalid_credentials', message: 'Invalid login credentials' });
    }
  });

  it('rotates refresh tokens and takes a changed role into the next token', async () => {
    const u = await newUser();
    expect((await u.client.from('invitations').select('code')).data).toEqual([]);
    await service().auth.admin.updateUserById(u.id, { app_metadata: { role: 'admin' } });
    const refreshed = await u.client.auth.refreshSession({ refresh_token: u.refreshToken });
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session!.refresh_token).not.toBe(u.refreshToken);
    expect(refreshed.data.session!.user.app_metadata.role).toBe('admin');
    await newInvitation();
    expect((await u.client.from('invitations').select('code')).data!.length).toBeGreaterThan(0);
  });

  it('ends the session on sign-out: its refresh token no longer works', async () => {
    const u = await newUser();
    expect((await u.client.auth.signOut()).error).toBeNull();
    const again = await anon().auth.refreshSession({ refresh_token: u.refreshToken });
    expect(again.error).toMatchObject({ status: 400, code: 'refresh_token_not_found' });
  });

  it('answers the current user for a live session', async () => {
    const u = await newUser();
    const { data, error } = await u.client.auth.getUser();
    expect(error).toBeNull();
    expect(data.user).toMatchObject({ id: u.id, email: u.email, aud: 'authenticated', role: 'authenticated' });
  });

  it('lets only the service role create users', async () => {
    const u = await newUser();
    const viaUser = await withToken(u.accessToken).auth.admin.createUser({ email: uniqueEmail(), password: 'secret12' });
    expect(viaUser.error).not.toBeNull();
    const viaAnon = await anon().auth.admin.createUser({ email: uniqueEmail(), password: 'secret12' });
    expect(viaAnon.error).toMatchObject({ status: 403 });
  });
});

describe('user administration', () => {
  it.each(['GET', 'PUT', 'DELETE'])('answers %s of a user id that is not a uuid as a missing user', async (method) => {
    for (const id of ['-'.repeat(36), 'abcdef0123456789-abcdef0123456789-ab', 'nobody']) {
      const res = await fetch(`${backend().url}/auth/v1/admin/users/${id}`, {
        method,
        headers: { apikey: backend().serviceKey, 'content-type': 'application/json' },
        body: method === 'PUT' ? '{}' : undefined,
      });
      expect(res.status, `${method} ${id}`).toBe(404);
      expect(await res.json()).toMatchObject({ code: 'user_not_found' });
    }
  });
});

describe('with auto-confirm off and no refresh reuse window', () => {
  let server: Awaited<ReturnType<typeof extraServer>>;
  beforeAll(async () => {
    server = await extraServer({ CORVANE_AUTO_CONFIRM: '0', CORVANE_REFRESH_REUSE_MS: '0' });
  });
  afterAll(() => server?.stop());

  it('answers a sign-up with a user and no session, and the address cannot sign in yet', async () => {
    const code = await newInvitation();
    const email = uniqueEmail();
    const c = client(undefined, server.url);
    const { data, error } = await c.auth.signUp({ email, password: 'secret12', options: { data: { invite_code: code } } });
    expect(error).toBeNull();
    expect(data.session).toBeNull();
    expect(data.user).toMatchObject({ email, email_confirmed_at: null });
    expect((await invitation(code))?.uses).toBe(1);
    const signIn = await c.auth.signInWithPassword({ email, password: 'secret12' });
    expect(signIn.error).toMatchObject({ code: 'email_not_confirmed' });
  });

  it('treats a rotated refresh token coming back as theft and ends the session', async () => {
    const u = await newUser({ url: server.url });
    const c = client(undefined, server.url);
    const first = await c.auth.refreshSession({ refresh_token: u.refreshToken });
    expect(first.error).toBeNull();
    const replay = await client(undefined, server.url).auth.refreshSession({ refresh_token: u.refreshToken });
    expect(replay.error).toMatchObject({ status: 400, code: 'refresh_token_already_used' });
    const child = await client(undefined, server.url).auth.refreshSession({ refresh_token: first.data.session!.refresh_token });
    expect(child.error).toMatchObject({ code: 'refresh_token_not_found' });
  });
});
