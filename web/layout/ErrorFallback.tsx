import { IxButton } from '@siemens/ix-react';
import { WindowControls, WindowDragStrip } from '../desktop';
import { i18n } from '../i18n';
import { ErrorBoundary } from './ErrorBoundary';

/**
 * What the root shows instead of the application after a render error. It reads
 * its texts from the translation instance directly: the view layer's hooks may
 * be what failed.
 */
export function ErrorFallback({ error }: { error: Error }) {
  return (
    <>
      {/* The frameless window keeps its caption here too; should it fail, the screen stays. */}
      <ErrorBoundary fallback={() => null}>
        <WindowDragStrip />
        <WindowControls />
      </ErrorBoundary>
      <div className="mr-fallback" role="alert">
        <h2>{i18n.t('common.error')}</h2>
        <code>{error.message}</code>
        <IxButton id="error-reload-btn" onClick={() => window.location.reload()}>
          {i18n.t('updates.reloadNow')}
        </IxButton>
      </div>
    </>
  );
}
