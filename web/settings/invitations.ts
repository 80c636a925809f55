// Invitation codes: their state, how a new code is drawn, and the list and the two
// writes of the settings page (administrators only).
import { atomWithMutation, atomWithQuery, queryClientAtom } from 'jotai-tanstack-query';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { QueryClient } from '@tanstack/react-query';
import { supabaseClient } from '../data/client';
import { must } from '../data/answer';
import { mutationKeys, queryKeys } from '../data/keys';
import type { Invitation } from '../data/types';
import { isAdminAtom } from '../session/atoms';

export type InvitationState = 'active' | 'used' | 'expired' | 'revoked';

/** Revoked, else expired (expiry at or before now), else used up, else active. */
export function invitationState(
  inv: Pick<Invitation, 'revoked_at' | 'expires_at' | 'uses' | 'max_uses'>,
  now: number = Date.now(),
): InvitationState {
  if (inv.revoked_at) return 'revoked';
  if (inv.expires_at && Date.parse(inv.expires_at) <= now) return 'expired';
  if (inv.uses >= inv.max_uses) return 'used';
  return 'active';
}

export const INVITATION_STATE_STYLES: Record<InvitationState, { variant: 'success' | 'neutral' | 'warning'; outline: boolean }> = {
  active: { variant: 'success', outline: false },
  used: { variant: 'neutral', outline: true },
  expired: { variant: 'warning', outline: true },
  revoked: { variant: 'neutral', outline: true },
};

/** Upper-case letters without I and O, and the digits 2 to 9: 32 symbols. */
export const INVITE_CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
export const INVITE_CODE_LENGTH = 10;
export const INVITE_NOTE_MAX = 200;
export const DAY_MS = 86_400_000;

/** A code of `length` symbols, each byte of a secure random draw taken modulo 32 (uniform: 256 = 8 × 32). */
export function generateInviteCode(
  length: number = INVITE_CODE_LENGTH,
  random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes),
): string {
  const bytes = random(new Uint8Array(length));
  let code = '';
  for (const b of bytes) code += INVITE_CODE_ALPHABET[b % INVITE_CODE_ALPHABET.length];
  return code;
}

/** The note field keeps the first 200 characters of what was typed or pasted; anything but text is "". */
export function noteFromInput(detail: unknown): string {
  return typeof detail === 'string' ? detail.slice(0, INVITE_NOTE_MAX) : '';
}

/** What a page offers for writing text to the system clipboard (absent on plain-http pages from a network address). */
export interface ClipboardHost {
  clipboard?: { writeText?: (text: string) => Promise<void> } | null;
}

/**
 * Writes `text` to the clipboard. Every failure, a missing clipboard interface or a
 * write that throws at once included, comes back as a rejected promise.
 */
export async function writeClipboardText(text: string, host: ClipboardHost = navigator): Promise<void> {
  const writeText = host.clipboard?.writeText;
  if (typeof writeText !== 'function') throw new Error('The clipboard is not available on this page.');
  await writeText.call(host.clipboard, text);
}

export interface NewInvitation {
  note: string;
  maxUses: number;
  /** Days of validity; null for no expiry. */
  validDays: number | null;
}

/** The row a creation inserts. */
export function invitationRow(input: NewInvitation, code: string, now: number = Date.now()) {
  const note = input.note.trim();
  return {
    code,
    note: note === '' ? null : note,
    max_uses: input.maxUses,
    expires_at: input.validDays === null ? null : new Date(now + input.validDays * DAY_MS).toISOString(),
  };
}

export async function fetchInvitations(client: SupabaseClient, signal?: AbortSignal): Promise<Invitation[]> {
  let query = client
    .from('invitations')
    .select('code, note, max_uses, uses, expires_at, revoked_at, created_at')
    .order('created_at', { ascending: false });
  if (signal) query = query.abortSignal(signal);
  return must<Invitation[]>(await query);
}

export async function createInvitationWith(client: SupabaseClient, qc: QueryClient, input: NewInvitation): Promise<string> {
  const code = generateInviteCode();
  must(await client.from('invitations').insert(invitationRow(input, code)));
  void qc.invalidateQueries({ queryKey: queryKeys.invitations });
  return code;
}

export async function revokeInvitationWith(client: SupabaseClient, qc: QueryClient, code: string): Promise<void> {
  must(await client.from('invitations').update({ revoked_at: new Date().toISOString() }).eq('code', code));
  void qc.invalidateQueries({ queryKey: queryKeys.invitations });
}

/** The invitation codes, newest first; read only for administrators. */
export const invitationsQuery = atomWithQuery((get) => ({
  queryKey: queryKeys.invitations,
  queryFn: ({ signal }) => fetchInvitations(supabaseClient, signal),
  enabled: get(isAdminAtom),
}));

export const createInvitation = atomWithMutation((get) => ({
  mutationKey: mutationKeys.invitations.create,
  mutationFn: (input: NewInvitation) => createInvitationWith(supabaseClient, get(queryClientAtom), input),
}));

export const revokeInvitation = atomWithMutation((get) => ({
  mutationKey: mutationKeys.invitations.revoke,
  mutationFn: (code: string) => revokeInvitationWith(supabaseClient, get(queryClientAtom), code),
}));
