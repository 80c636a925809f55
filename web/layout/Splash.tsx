import { IxSpinner } from '@siemens/ix-react';
import { WindowDragStrip } from '../desktop';

/** Shown while the stored session is restored. */
export function Splash() {
  return (
    <div className="mr-splash" data-testid="splash">
      <WindowDragStrip />
      <div className="mr-splash__column">
        <img src="/corvane-logo.svg" alt="" />
        <IxSpinner size="medium" />
      </div>
    </div>
  );
}
