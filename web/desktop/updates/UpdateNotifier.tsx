// Runs the periodic update checks and shows each update notice once per page load.
import { IxLinkButton, showToast } from '@siemens/ix-react';
import { useAtomValue } from 'jotai';
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { errorMessage } from '../../i18n/format';
import { restartApp } from './commands';
import { dueNotice } from './notices';
import { updateStateAtom, updatesEnabled, useUpdates } from './state';

export const UPDATE_FIRST_CHECK_MS = 8000;
export const UPDATE_CHECK_INTERVAL_MS = 21600000;

export function UpdateNotifier() {
  const { t } = useTranslation();
  const { check, installApp, applyWeb } = useUpdates();
  const { app, web } = useAtomValue(updateStateAtom);
  const shown = useRef(new Set<string>());

  useEffect(() => {
    if (!updatesEnabled) return undefined;
    const first = setTimeout(() => void check(), UPDATE_FIRST_CHECK_MS);
    // The interval counts from the mounting, not from the first check.
    const interval = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(interval);
    };
  }, [check]);

  useEffect(() => {
    const notice = dueNotice(app, web);
    if (!notice || shown.current.has(notice.key)) return;
    shown.current.add(notice.key);
    const action = (label: string, run: () => unknown, showFailure = false) => (
      <IxLinkButton
        onClick={() =>
          void Promise.resolve(run()).catch((error: unknown) => {
            if (showFailure) void showToast({ type: 'error', title: t('common.error'), message: errorMessage(error) });
          })
        }
      >
        {label}
      </IxLinkButton>
    );
    if (notice.kind === 'appAvailable') {
      void showToast({
        type: 'info',
        autoClose: false,
        title: t('updates.appAvailableTitle', { version: notice.version }),
        message: t('updates.appAvailable'),
        action: action(t('updates.installNow'), installApp),
      });
    } else if (notice.kind === 'appInstalled') {
      void showToast({
        type: 'success',
        autoClose: false,
        title: t('updates.appInstalled', { version: notice.version }),
        action: action(t('updates.restart'), restartApp),
      });
    } else {
      void showToast({
        type: 'info',
        autoClose: false,
        title: t('updates.webReadyTitle'),
        message: t('updates.webReady', { version: notice.version }),
        action: action(t('updates.reloadNow'), applyWeb, true),
      });
    }
  }, [app, web, t, installApp, applyWeb]);

  return null;
}
