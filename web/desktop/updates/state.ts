// The update client's one state record and the operations that move it.
import { atom, useStore } from 'jotai';
import { useMemo } from 'react';
import { errorMessage } from '../../i18n/format';
import { isDesktop } from '../chrome';
import type { AppUpdateInfo, WebUpdateStatus } from './commands';
import {
  applyWebUpdate,
  checkAppUpdate,
  checkWebUpdate,
  getWebUpdateStatus,
  installAppUpdate,
  installWebUpdate,
} from './commands';
import type { Progress } from './versions';

export type WebPhase =
  | { phase: 'idle' }
  | { phase: 'downloading'; version: string; progress: Progress | null }
  | { phase: 'ready'; version: string };

export type AppPhase =
  | { phase: 'idle' }
  | { phase: 'available'; info: AppUpdateInfo }
  | { phase: 'downloading'; info: AppUpdateInfo; progress: Progress | null }
  | { phase: 'installed'; info: AppUpdateInfo };

export interface UpdateState {
  status: WebUpdateStatus | null;
  checking: boolean;
  lastChecked: number | null;
  error: string | null;
  web: WebPhase;
  needsAppFor: string | null;
  app: AppPhase;
}

export const initialUpdateState: UpdateState = {
  status: null,
  checking: false,
  lastChecked: null,
  error: null,
  web: { phase: 'idle' },
  needsAppFor: null,
  app: { phase: 'idle' },
};

export const updateStateAtom = atom<UpdateState>(initialUpdateState);

/** Checks run only inside the shell. */
export const updatesEnabled: boolean = isDesktop;

type Store = ReturnType<typeof useStore>;

export interface UpdateOperations {
  check(): Promise<void>;
  refreshStatus(): Promise<WebUpdateStatus | null>;
  installApp(): Promise<void>;
  /** Switches to the staged bundle; a refusal is kept in `error` (and rethrown for a notice). */
  applyWeb(): Promise<void>;
}

/** What the card says below its rows besides the phases: why it cannot update, or that all is current. */
export function updateSummary(state: UpdateState): { cannotUpdate: string | null; upToDate: boolean } {
  const { status, checking, lastChecked, error, web, app, needsAppFor } = state;
  const cannotUpdate = status?.cannotUpdate ?? null;
  const upToDate =
    !cannotUpdate &&
    !checking &&
    lastChecked !== null &&
    !error &&
    web.phase === 'idle' &&
    app.phase === 'idle' &&
    !needsAppFor;
  return { cannotUpdate, upToDate };
}

/** The operations over one store; `enabled` and `now` are parameters for the tests. */
export function updateOperations(store: Store, enabled = updatesEnabled, now = () => Date.now()): UpdateOperations {
  const read = () => store.get(updateStateAtom);
  // Every change reads the record at that moment and replaces the given keys.
  const patch = (change: Partial<UpdateState>) => store.set(updateStateAtom, { ...read(), ...change });

  async function refreshStatus(): Promise<WebUpdateStatus | null> {
    let status: WebUpdateStatus;
    try {
      status = await getWebUpdateStatus();
    } catch {
      return null;
    }
    patch({ status });
    if (status.staged && read().web.phase === 'idle') patch({ web: { phase: 'ready', version: status.staged } });
    return status;
  }

  async function webStep(status: WebUpdateStatus): Promise<void> {
    const result = await checkWebUpdate(status);
    patch({ needsAppFor: result.kind === 'needsApp' ? result.version : null });
    if (result.kind !== 'available' || read().web.phase === 'downloading') return;
    const version = result.manifest.version;
    patch({ web: { phase: 'downloading', version, progress: null } });
    try {
      await installWebUpdate(result.manifest, (progress) =>
        patch({ web: { phase: 'downloading', version, progress } }),
      );
    } catch (error) {
      patch({ web: { phase: 'idle' } });
      throw error;
    }
    patch({ web: { phase: 'ready', version } });
    await refreshStatus();
  }

  async function check(): Promise<void> {
    if (!enabled || read().checking) return;
    patch({ checking: true, error: null });
    try {
      const status = await refreshStatus();
      // A build that cannot verify an update downloads none; the card says why.
      if (!status || status.dev || status.cannotUpdate) return;
      const failures: string[] = [];
      const appPhase = read().app.phase;
      if (!status.portable && (appPhase === 'idle' || appPhase === 'available')) {
        try {
          const info = await checkAppUpdate();
          patch({ app: info ? { phase: 'available', info } : { phase: 'idle' } });
        } catch (error) {
          failures.push(errorMessage(error));
        }
      }
      try {
        await webStep(status);
      } catch (error) {
        failures.push(errorMessage(error));
      }
      if (failures.length > 0) patch({ error: failures.join('; ') });
    } catch (error) {
      patch({ error: errorMessage(error) });
    } finally {
      patch({ checking: false, lastChecked: now() });
    }
  }

  async function installApp(): Promise<void> {
    const app = read().app;
    if (app.phase !== 'available') return;
    const { info } = app;
    patch({ app: { phase: 'downloading', info, progress: null }, error: null });
    try {
      await installAppUpdate((progress) => patch({ app: { phase: 'downloading', info, progress } }));
      patch({ app: { phase: 'installed', info } });
    } catch (error) {
      patch({ app: { phase: 'available', info }, error: errorMessage(error) });
    }
  }

  async function applyWeb(): Promise<void> {
    try {
      await applyWebUpdate();
    } catch (error) {
      // The shell refused (its staged folder has gone and it gave the version up): the
      // next check downloads it again.
      patch({ web: { phase: 'idle' }, error: errorMessage(error) });
      await refreshStatus();
      throw error;
    }
  }

  return { check, refreshStatus, installApp, applyWeb };
}

/** The three operations over the page's store; every caller shares the one record. */
export function useUpdates(): UpdateOperations {
  const store = useStore();
  return useMemo(() => updateOperations(store), [store]);
}
