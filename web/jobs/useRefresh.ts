import { useCallback, useRef, useState } from 'react';
import { showToast } from '@siemens/ix-react';
import { i18n } from '../i18n';
import { errorMessage } from '../i18n/format';
import { MIN_REFRESH_SPIN_MS } from './constants';

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A manual refresh: one at a time (clicks while one runs are ignored, without
 * waiting for a render), the spinner shown at least 500 ms, a failure shown as
 * an error toast while the cached rows stay.
 */
export function useRefresh(fetch: () => Promise<{ error?: unknown }>): { refreshing: boolean; refresh: () => void } {
  const running = useRef(false);
  const [refreshing, setRefreshing] = useState(false);
  const refresh = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setRefreshing(true);
    const started = Date.now();
    void (async () => {
      try {
        const result = await fetch();
        if (result?.error) {
          void showToast({ type: 'error', title: i18n.t('common.refreshFailed'), message: errorMessage(result.error) });
        }
      } catch (error) {
        void showToast({ type: 'error', title: i18n.t('common.refreshFailed'), message: errorMessage(error) });
      } finally {
        const left = MIN_REFRESH_SPIN_MS - (Date.now() - started);
        if (left > 0) await wait(left);
        running.current = false;
        setRefreshing(false);
      }
    })();
  }, [fetch]);
  return { refreshing, refresh };
}
