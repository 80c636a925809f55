import { describe, expect, it } from 'vitest';
import {
  InvalidInviteError,
  requestProfileUpdate,
  requestSignIn,
  requestSignOut,
  requestSignUp,
  signUpInput,
} from './requests';

type Call = [string, ...unknown[]];

/** A backend client that records its calls and answers from a script. */
function fakeClient(answers: { valid?: unknown; rpcError?: unknown; signUpError?: unknown; signInError?: unknown; signOutError?: unknown }) {
  const calls: Call[] = [];
  const client = {
    rpc: async (name: string, args: unknown) => {
      calls.push(['rpc', name, args]);
      return { data: answers.valid, error: answers.rpcError ?? null };
    },
    auth: {
      signUp: async (credentials: unknown) => {
        calls.push(['signUp', credentials]);
        return { data: { user: { id: 'u1' }, session: null }, error: answers.signUpError ?? null };
      },
      signInWithPassword: async (credentials: unknown) => {
        calls.push(['signInWithPassword', credentials]);
        return { data: { user: { id: 'u1' }, session: { access_token: 't' } }, error: answers.signInError ?? null };
      },
      signOut: async () => {
        calls.push(['signOut']);
        return { error: answers.signOutError ?? null };
      },
    },
  };
  return { client: client as never, calls };
}

describe('what the sign-up form sends', () => {
  it.each([
    [
      { email: '  ada@example.com ', password: ' secret ', displayName: '  Ada ', inviteCode: '  abcd efgh23 ' },
      { email: 'ada@example.com', password: ' secret ', displayName: 'Ada', inviteCode: 'ABCD EFGH23' },
    ],
    [
      { email: 'ada@example.com', password: 'pw', displayName: '   ', inviteCode: 'demo2025' },
      { email: 'ada@example.com', password: 'pw', inviteCode: 'DEMO2025' },
    ],
  ])('%j → %j', (fields, input) => {
    expect(signUpInput(fields)).toEqual(input);
  });
});

describe('requestSignUp', () => {
  it('checks the code, then creates the account with the code and the name as metadata', async () => {
    const { client, calls } = fakeClient({ valid: true });
    const result = await requestSignUp(client, { email: 'a@b.c', password: 'pw', displayName: 'Ada', inviteCode: 'CODE' });
    expect(result.session).toBeNull();
    expect(calls).toEqual([
      ['rpc', 'invitation_valid', { p_code: 'CODE' }],
      ['signUp', { email: 'a@b.c', password: 'pw', options: { data: { invite_code: 'CODE', display_name: 'Ada' } } }],
    ]);
  });

  it('leaves the display name out when there is none', async () => {
    const { client, calls } = fakeClient({ valid: true });
    await requestSignUp(client, { email: 'a@b.c', password: 'pw', inviteCode: 'CODE' });
    expect(calls[1]).toEqual(['signUp', { email: 'a@b.c', password: 'pw', options: { data: { invite_code: 'CODE' } } }]);
  });

  it.each([[false], [null]])('refuses a code the backend answers %s for, without creating an account', async (valid) => {
    const { client, calls } = fakeClient({ valid });
    await expect(requestSignUp(client, { email: 'a@b.c', password: 'pw', inviteCode: 'NOPE' })).rejects.toBeInstanceOf(
      InvalidInviteError,
    );
    expect(calls.map((c) => c[0])).toEqual(['rpc']);
  });

  it('raises backend errors as they come', async () => {
    const rpcError = { message: 'network down', code: '' };
    await expect(requestSignUp(fakeClient({ rpcError }).client, { email: 'a', password: 'b', inviteCode: 'C' })).rejects.toBe(
      rpcError,
    );
    const signUpError = new Error('Password should be at least 6 characters');
    await expect(
      requestSignUp(fakeClient({ valid: true, signUpError }).client, { email: 'a', password: 'b', inviteCode: 'C' }),
    ).rejects.toBe(signUpError);
  });
});

describe('sign-in, sign-out and profile updates', () => {
  it('raises the backend error of a refused sign-in', async () => {
    const signInError = new Error('Invalid login credentials');
    await expect(requestSignIn(fakeClient({ signInError }).client, { email: 'a', password: 'b' })).rejects.toBe(signInError);
  });

  it('raises a failed sign-out instead of swallowing it', async () => {
    const signOutError = new Error('Failed to fetch');
    await expect(requestSignOut(fakeClient({ signOutError }).client)).rejects.toBe(signOutError);
    await expect(requestSignOut(fakeClient({}).client)).resolves.toBeUndefined();
  });

  it('refuses a profile update without a signed-in user', async () => {
    await expect(requestProfileUpdate({} as never, undefined, { locale: 'en' })).rejects.toThrow('not signed in');
  });
});
