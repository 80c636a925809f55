import { atomWithMutation, atomWithQuery, queryClientAtom } from 'jotai-tanstack-query';
import { supabaseClient } from '../data/client';
import { mutationKeys, queryKeys } from '../data/keys';
import type { Profile } from '../data/types';
import { userIdAtom } from './atoms';
import { fetchProfile, requestProfileUpdate, type ProfilePatch } from './requests';

/** The signed-in user's profile row, or null when the backend has none. */
export const profileQuery = atomWithQuery<Profile | null>((get) => {
  const userId = get(userIdAtom);
  return {
    queryKey: queryKeys.profile(userId ?? ''),
    enabled: userId !== undefined,
    queryFn: () => fetchProfile(supabaseClient, userId as string),
  };
});

/** A write of the signed-in user's profile row that puts the stored row into the cache. */
function profileUpdate() {
  return atomWithMutation<Profile, ProfilePatch, unknown>((get) => {
    const userId = get(userIdAtom);
    const cache = get(queryClientAtom);
    return {
      mutationKey: mutationKeys.profile.update,
      mutationFn: (patch) => requestProfileUpdate(supabaseClient, userId, patch),
      onSuccess: (row) => cache.setQueryData(queryKeys.profile(row.id), row),
    };
  });
}

/** Saves the display name; the account card's button follows its state. */
export const updateProfile = profileUpdate();

/**
 * Records the interface language on the profile. A write of its own, so that a
 * language change never marks the display-name save busy nor takes over its outcome.
 */
export const updateProfileLocale = profileUpdate();
