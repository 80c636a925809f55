import { atom } from 'jotai';
import type { Session, User } from '@supabase/supabase-js';

/** The backend client's current session, or null when nobody is signed in. */
export const sessionAtom = atom<Session | null>(null);

/** False until the first session lookup or auth event has answered, then true for good. */
export const authReadyAtom = atom(false);

export const userAtom = atom<User | null>((get) => get(sessionAtom)?.user ?? null);

export const userIdAtom = atom<string | undefined>((get) => get(sessionAtom)?.user.id ?? undefined);

/** Administrators are marked by the backend in the user's application metadata, never by the user. */
export const isAdminAtom = atom<boolean>((get) => isAdminUser(get(userAtom)));

export function isAdminUser(user: Pick<User, 'app_metadata'> | null | undefined): boolean {
  return user?.app_metadata?.role === 'admin';
}
