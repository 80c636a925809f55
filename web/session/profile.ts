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

export const updateProfile = atomWithMutation<Profile, ProfilePatch, unknown>((get) => {
  const userId = get(userIdAtom);
  const cache = get(queryClientAtom);
  return {
    mutationKey: mutationKeys.profile.update,
    mutationFn: (patch) => requestProfileUpdate(supabaseClient, userId, patch),
    onSuccess: (row) => cache.setQueryData(queryKeys.profile(row.id), row),
  };
});
