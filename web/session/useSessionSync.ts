import { useEffect } from 'react';
import { useSetAtom } from 'jotai';
import { supabaseClient, queryClient } from '../data/client';
import { authReadyAtom, sessionAtom } from './atoms';

/**
 * Keeps the session atoms in step with the backend client for the life of the
 * page: the stored session first, then every auth event (sign-in, token
 * refresh, sign-out). Run once by the route root.
 */
export function useSessionSync(): void {
  const setSession = useSetAtom(sessionAtom);
  const setReady = useSetAtom(authReadyAtom);

  useEffect(() => {
    let active = true;
    supabaseClient.auth
      .getSession()
      .then(({ data }) => {
        if (!active) return;
        setSession(data.session ?? null);
        setReady(true);
      })
      .catch(() => {
        if (!active) return;
        setSession(null);
        setReady(true);
      });

    // The client holds its lock while this runs: no awaited client calls in here.
    const { data } = supabaseClient.auth.onAuthStateChange((event, session) => {
      setSession(session ?? null);
      setReady(true);
      if (event === 'SIGNED_OUT') queryClient.clear();
      if (session) void Promise.resolve(supabaseClient.realtime.setAuth(session.access_token)).catch(() => {});
    });

    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, [setSession, setReady]);
}
