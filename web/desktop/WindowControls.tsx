import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { windowChrome } from './chrome';
import { windowActions } from './windowActions';

export const CAPTION_GLYPHS = {
  minimize: <path d="M0 5.5h10" />,
  maximize: <rect x="0.5" y="0.5" width="9" height="9" />,
  restore: (
    <>
      <rect x="0.5" y="2.5" width="7" height="7" />
      <path d="M2.5 2.5v-2h7v7h-2" />
    </>
  ),
  close: <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />,
} as const;

export type CaptionGlyph = keyof typeof CAPTION_GLYPHS;

interface CaptionButtonProps {
  id: string;
  glyph: CaptionGlyph;
  label: string;
  onClick: () => void;
  danger?: boolean;
}

export function CaptionButton({ id, glyph, label, onClick, danger }: CaptionButtonProps) {
  return (
    <button
      type="button"
      id={id}
      className={danger ? 'mr-caption-btn mr-caption-btn--close' : 'mr-caption-btn'}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden="true">
        {CAPTION_GLYPHS[glyph]}
      </svg>
    </button>
  );
}

// The buttons start their operation and never wait for it: a refused or failed one
// leaves the window as it was and shows nothing.
const fire = (action: () => Promise<void>) => () => {
  action().catch(() => {});
};

/** Minimize, maximize/restore and close, at the top right of a frameless window. */
export function WindowControls() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (windowChrome !== 'frameless') return undefined;
    const subscription = windowActions.onMaximizedChange(setMaximized);
    subscription.catch(() => {});
    return () => {
      subscription.then((unsubscribe) => unsubscribe(), () => {});
    };
  }, []);

  if (windowChrome !== 'frameless') return null;
  return (
    <div className="mr-window-controls" role="group" aria-label={t('window.controls')}>
      <CaptionButton id="window-minimize-btn" glyph="minimize" label={t('window.minimize')} onClick={fire(windowActions.minimize)} />
      <CaptionButton
        id="window-maximize-btn"
        glyph={maximized ? 'restore' : 'maximize'}
        label={maximized ? t('window.restore') : t('window.maximize')}
        onClick={fire(windowActions.toggleMaximize)}
      />
      <CaptionButton id="window-close-btn" glyph="close" label={t('window.close')} onClick={fire(windowActions.close)} danger />
    </div>
  );
}
