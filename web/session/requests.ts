// The backend calls behind sign-in, sign-up, sign-out and the profile, given a
// client; the mutations in auth.ts and profile.ts run them with the one client.
import type { AuthResponse, AuthTokenResponsePassword, SupabaseClient } from '@supabase/supabase-js';
import { must } from '../data/answer';
import type { Profile } from '../data/types';

/** Raised by sign-up when the backend refuses the invitation code before any account is made. */
export class InvalidInviteError extends Error {
  constructor() {
    super('invalid invitation code');
    this.name = 'InvalidInviteError';
  }
}

export interface SignInInput {
  email: string;
  password: string;
}

export interface SignUpInput {
  email: string;
  password: string;
  /** Left out of the account's metadata when empty. */
  displayName?: string;
  inviteCode: string;
}

export type SignInResult = AuthTokenResponsePassword['data'];
export type SignUpResult = AuthResponse['data'];

type AuthClient = Pick<SupabaseClient, 'auth' | 'rpc'>;

export async function requestSignIn(client: AuthClient, { email, password }: SignInInput): Promise<SignInResult> {
  return must<SignInResult>(await client.auth.signInWithPassword({ email, password }));
}

/**
 * Checks the invitation code first, so a refused code never creates an account;
 * the backend checks it again and counts its use when the account is made.
 * The answer has no session when the backend wants the address confirmed first.
 */
export async function requestSignUp(client: AuthClient, input: SignUpInput): Promise<SignUpResult> {
  const valid = must<unknown>(await client.rpc('invitation_valid', { p_code: input.inviteCode }));
  if (valid !== true) throw new InvalidInviteError();
  const metadata: Record<string, string> = { invite_code: input.inviteCode };
  if (input.displayName) metadata.display_name = input.displayName;
  return must<SignUpResult>(
    await client.auth.signUp({ email: input.email, password: input.password, options: { data: metadata } }),
  );
}

export async function requestSignOut(client: AuthClient): Promise<void> {
  const { error } = await client.auth.signOut();
  if (error) throw error;
}

/** What the sign-up form sends: trimmed e-mail, the password as typed, a trimmed display name (left out when empty), the code trimmed in upper case. */
export function signUpInput(fields: { email: string; password: string; displayName: string; inviteCode: string }): SignUpInput {
  const displayName = fields.displayName.trim();
  return {
    email: fields.email.trim(),
    password: fields.password,
    ...(displayName ? { displayName } : {}),
    inviteCode: fields.inviteCode.trim().toUpperCase(),
  };
}

export type ProfilePatch = Partial<Pick<Profile, 'display_name' | 'locale'>>;

type TableClient = Pick<SupabaseClient, 'from'>;

export async function fetchProfile(client: TableClient, userId: string): Promise<Profile | null> {
  return must<Profile | null>(await client.from('profiles').select('*').eq('id', userId).maybeSingle()) ?? null;
}

export async function requestProfileUpdate(
  client: TableClient,
  userId: string | undefined,
  patch: ProfilePatch,
): Promise<Profile> {
  if (!userId) throw new Error('not signed in');
  return must<Profile>(await client.from('profiles').update(patch).eq('id', userId).select().single());
}
