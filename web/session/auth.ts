import { atomWithMutation, queryClientAtom } from 'jotai-tanstack-query';
import { showToast } from '@siemens/ix-react';
import { supabaseClient } from '../data/client';
import { mutationKeys } from '../data/keys';
import { i18n } from '../i18n';
import { errorMessage } from '../i18n/format';
import {
  requestSignIn,
  requestSignOut,
  requestSignUp,
  type SignInInput,
  type SignInResult,
  type SignUpInput,
  type SignUpResult,
} from './requests';

export { InvalidInviteError } from './requests';

export const signIn = atomWithMutation<SignInResult, SignInInput, unknown>(() => ({
  mutationKey: mutationKeys.auth.signIn,
  mutationFn: (input) => requestSignIn(supabaseClient, input),
}));

export const signUp = atomWithMutation<SignUpResult, SignUpInput, unknown>(() => ({
  mutationKey: mutationKeys.auth.signUp,
  mutationFn: (input) => requestSignUp(supabaseClient, input),
}));

/**
 * Signs out and drops every cached query, so nothing of this user is served to
 * the next one. When the backend refuses (offline, server error) the session
 * stays, and the user is told instead of the menu silently doing nothing.
 */
export const signOut = atomWithMutation<void, void, unknown>((get) => {
  const cache = get(queryClientAtom);
  return {
    mutationKey: mutationKeys.auth.signOut,
    mutationFn: () => requestSignOut(supabaseClient),
    onSuccess: () => cache.clear(),
    onError: (error) => {
      void showToast({ type: 'error', title: i18n.t('common.error'), message: errorMessage(error) });
    },
  };
});
