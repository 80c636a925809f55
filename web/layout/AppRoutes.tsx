import { lazy, Suspense } from 'react';
import { useAtomValue } from 'jotai';
import { WindowDragStrip } from '../desktop';
import { authReadyAtom, sessionAtom } from '../session/atoms';
import { AuthScreen } from '../session/AuthScreen';
import { useSessionSync } from '../session/useSessionSync';
import { Splash } from './Splash';

// The frame and its pages load only once somebody is signed in, so the sign-in
// screen starts without them.
const SignedInRoutes = lazy(() => import('./SignedInRoutes'));

/** Splash while the session is restored, then the sign-in screen or the application. */
export function AppRoutes() {
  useSessionSync();
  const ready = useAtomValue(authReadyAtom);
  const session = useAtomValue(sessionAtom);

  if (!ready) return <Splash />;
  if (!session) {
    return (
      <>
        <WindowDragStrip />
        <AuthScreen />
      </>
    );
  }
  return (
    <Suspense fallback={<Splash />}>
      <SignedInRoutes />
    </Suspense>
  );
}
