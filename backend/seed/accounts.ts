// The demo accounts: an administrator and a regular user whose passwords are
// made once per installation and kept, with the demo invitation codes, in a
// file in the state folder that only its owner can read.

import { randomBytes, randomInt } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { SupabaseClient, User } from '@supabase/supabase-js';
import type { InvitationCodes } from './catalog.ts';

export const INVITATION_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

export interface DemoAccount {
  email: string;
  password: string;
  display_name: string;
}

export interface DemoSettings {
  admin: DemoAccount;
  user: DemoAccount;
  invitations: InvitationCodes;
}

export function demoSettingsPath(dir: string): string {
  return join(dir, 'demo-accounts.json');
}

export function invitationCode(): string {
  let code = '';
  for (let i = 0; i < 10; i++) code += INVITATION_ALPHABET[randomInt(INVITATION_ALPHABET.length)];
  return code;
}

function password(): string {
  return randomBytes(18).toString('base64url');
}

function valid(s: unknown): s is DemoSettings {
  const a = s as DemoSettings;
  const account = (x: DemoAccount | undefined) =>
    !!x && typeof x.email === 'string' && typeof x.password === 'string' && x.password.length >= 12;
  const code = (c: unknown) => typeof c === 'string' && /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$/.test(c);
  return (
    !!a && account(a.admin) && account(a.user) && !!a.invitations &&
    code(a.invitations.open) && code(a.invitations.revoked) && code(a.invitations.expired) && code(a.invitations.used)
  );
}

/** Reads the demo settings, creating them with fresh secrets on first use. */
export function loadDemoSettings(dir: string): DemoSettings {
  const file = demoSettingsPath(dir);
  if (existsSync(file)) {
    const parsed: unknown = JSON.parse(readFileSync(file, 'utf8'));
    if (!valid(parsed)) throw new Error(`${file} is damaged; remove it to make new demo accounts`);
    chmodSync(file, 0o600);
    return parsed;
  }
  const fresh: DemoSettings = {
    admin: { email: 'admin@example.com', password: password(), display_name: 'Corvane Admin' },
    user: { email: 'user@example.com', password: password(), display_name: 'Demo User' },
    invitations: { open: invitationCode(), revoked: invitationCode(), expired: invitationCode(), used: invitationCode() },
  };
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  try {
    writeFileSync(file, `${JSON.stringify(fresh, null, 2)}\n`, { mode: 0o600, flag: 'wx' });
  } catch (e) {
    // Created meanwhile by another run: use that one.
    if ((e as NodeJS.ErrnoException).code === 'EEXIST') return loadDemoSettings(dir);
    throw e;
  }
  return fresh;
}

async function findUser(db: SupabaseClient, email: string): Promise<User | null> {
  for (let page = 1; page < 100; page++) {
    const { data, error } = await db.auth.admin.listUsers({ page, perPage: 200 });
    if (error) throw new Error(`list users: ${error.message}`);
    const found = data.users.find((u) => u.email?.toLowerCase() === email.toLowerCase());
    if (found) return found;
    if (data.users.length < 200) return null;
  }
  return null;
}

/**
 * Makes sure the account exists with the stored password and role; answers
 * the user's id. Creating needs no invitation: the service role makes it.
 */
export async function ensureAccount(db: SupabaseClient, account: DemoAccount, admin: boolean): Promise<string> {
  const app_metadata = admin ? { role: 'admin' } : {};
  const user_metadata = { display_name: account.display_name };
  const created = await db.auth.admin.createUser({
    email: account.email,
    password: account.password,
    email_confirm: true,
    app_metadata,
    user_metadata,
  });
  if (!created.error) return created.data.user.id;

  const existing = await findUser(db, account.email);
  if (!existing) throw new Error(`create ${account.email}: ${created.error.message}`);
  const updated = await db.auth.admin.updateUserById(existing.id, {
    password: account.password,
    app_metadata: { ...existing.app_metadata, ...app_metadata },
  });
  if (updated.error) throw new Error(`update ${account.email}: ${updated.error.message}`);
  return existing.id;
}

/**
 * Gives the account's profile row its display name when the row has none: a
 * provisioned account's profile starts bare, and a name the user chose since is kept.
 */
export async function ensureProfileName(db: SupabaseClient, userId: string, name: string): Promise<void> {
  const { error } = await db.from('profiles').update({ display_name: name }).eq('id', userId).is('display_name', null);
  if (error) throw new Error(`profile of ${userId}: ${error.message}`);
}

/** The block the run command shows, so that one can sign in to the demo. */
export function credentialsBlock(settings: DemoSettings, backendUrl: string, file: string): string {
  const rows = [
    ['administrator', settings.admin.email, settings.admin.password],
    ['user', settings.user.email, settings.user.password],
  ];
  return [
    `Demo accounts on ${backendUrl}`,
    ...rows.map(([role, email, pw]) => `  ${role.padEnd(14)} ${email.padEnd(20)} ${pw}`),
    `  ${'invitation'.padEnd(14)} ${settings.invitations.open}`,
    `  (kept in ${file}, readable by you only)`,
  ].join('\n');
}
