import { IxSpinner } from '@siemens/ix-react';
import { useTranslation } from 'react-i18next';
import { WindowDragStrip } from '../desktop';

/**
 * Shown while the stored session is restored. index.html holds the same markup (with a
 * space for the spinner), shown until the scripts have run.
 */
export function Splash() {
  const { t } = useTranslation();
  return (
    <div className="mr-splash" data-testid="splash">
      <WindowDragStrip />
      <div className="mr-splash__column">
        <img src="/corvane-logo.svg" alt="" width="48" height="48" />
        <span className="mr-splash__name">{t('app.fullName')}</span>
        <IxSpinner size="medium" />
      </div>
    </div>
  );
}
