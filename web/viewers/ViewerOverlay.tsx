import { useTranslation } from 'react-i18next';
import { IxMessageBar, IxSpinner } from '@siemens/ix-react';

export type ViewerPhase = { phase: 'loading' } | { phase: 'ready' } | { phase: 'error'; message: string };

/** What lies over a viewer's canvas: a spinner with its text while loading, the failure when it failed. */
export function ViewerOverlay({ state, loadingText }: { state: { phase: string; message?: string }; loadingText: string }) {
  const { t } = useTranslation();
  if (state.phase === 'loading') {
    return (
      <div className="mr-viewer__overlay">
        <IxSpinner />
        <span>{loadingText}</span>
      </div>
    );
  }
  if (state.phase === 'error') {
    return (
      <div className="mr-viewer__overlay">
        <IxMessageBar type="alarm" persistent>
          {t('viewer.failed', { message: state.message })}
        </IxMessageBar>
      </div>
    );
  }
  return null;
}
