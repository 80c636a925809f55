import { useEffect, type ReactNode } from 'react';
import type { StartupConfirmation } from '../desktop';
import { ErrorBoundary } from './ErrorBoundary';
import { ErrorFallback } from './ErrorFallback';

// Committed together with the application, never with the error screen.
function RenderedMark({ onRendered }: { onRendered?: () => void }) {
  useEffect(() => onRendered?.(), [onRendered]);
  return null;
}

/** The root's error boundary; it tells the start-up confirmation whether the application rendered. */
export function RootBoundary({ startup, children }: { startup?: StartupConfirmation | null; children: ReactNode }) {
  return (
    <ErrorBoundary fallback={(error) => <ErrorFallback error={error} />} onError={startup?.failed}>
      {children}
      <RenderedMark onRendered={startup?.rendered} />
    </ErrorBoundary>
  );
}
