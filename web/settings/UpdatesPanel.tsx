// The settings page's card of versions and updates.
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxKeyValue,
  IxKeyValueList,
  IxMessageBar,
  IxProgressIndicator,
} from '@siemens/ix-react';
import { useAtomValue } from 'jotai';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { formatBytes, formatRelative } from '../i18n/format';
import { resetWebUpdate, restartApp } from '../desktop/updates/commands';
import { updateStateAtom, updateSummary, updatesEnabled, useUpdates } from '../desktop/updates/state';
import type { Progress } from '../desktop/updates/versions';
import { progressPercent } from '../desktop/updates/versions';
import './UpdatesPanel.css';

/** The caption under a progress bar: "done / total", the done size alone, or nothing. */
export function progressCaption(progress: Progress | null): string {
  if (!progress) return '';
  if (progress.total === null) return formatBytes(progress.downloaded);
  return `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}`;
}

const ignore = (run: () => Promise<unknown>) => () => void run().catch(() => {});

function ProgressRow({ label, progress }: { label: string; progress: Progress | null }) {
  return (
    <IxProgressIndicator
      type="linear"
      size="sm"
      value={progressPercent(progress)}
      label={label}
      helperText={progressCaption(progress)}
    />
  );
}

export function UpdatesPanel({ enabled = updatesEnabled }: { enabled?: boolean }) {
  const { t } = useTranslation();
  const state = useAtomValue(updateStateAtom);
  const { check, refreshStatus, installApp, applyWeb } = useUpdates();

  useEffect(() => {
    if (enabled) void refreshStatus();
  }, [enabled, refreshStatus]);

  if (!enabled) {
    return (
      <IxCard variant="outline" passive className="mr-panel" id="settings-updates">
        <IxCardContent>
          <IxCardTitle>{t('updates.title')}</IxCardTitle>
          <p className="mr-weak" style={{ margin: 0 }}>
            {t('updates.browser')}
          </p>
        </IxCardContent>
      </IxCard>
    );
  }

  const { status, checking, lastChecked, error, web, app, needsAppFor } = state;
  const { cannotUpdate, upToDate } = updateSummary(state);
  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-updates">
      <IxCardContent>
        <IxCardTitle>
          {t('updates.title')}
          <IxButton
            slot="title-actions"
            id="settings-check-updates"
            variant="subtle-tertiary"
            icon="refresh"
            loading={checking}
            disabled={status?.dev === true}
            onClick={() => void check()}
          >
            {t('updates.check')}
          </IxButton>
        </IxCardTitle>
        <IxKeyValueList striped style={{ width: '100%' }}>
          <IxKeyValue label={t('updates.appVersion')} labelPosition="left" value={status ? `v ${status.appVersion}` : '—'} />
          <IxKeyValue
            label={t('updates.webVersion')}
            labelPosition="left"
            value={
              status
                ? `v ${status.webVersion} · ${status.fromUpdate ? t('updates.fromUpdate') : t('updates.builtIn')}`
                : '—'
            }
          />
          <IxKeyValue
            label={t('updates.lastChecked')}
            labelPosition="left"
            value={lastChecked !== null ? formatRelative(lastChecked) : t('updates.never')}
          />
        </IxKeyValueList>
        <div className="mr-stack" style={{ gap: '0.75rem', width: '100%', marginTop: '0.75rem' }}>
          {status?.dev && (
            <IxMessageBar type="info" persistent>
              {t('updates.dev')}
            </IxMessageBar>
          )}
          {status?.portable && (
            <IxMessageBar type="info" persistent id="updates-portable">
              {t('updates.portable')}
            </IxMessageBar>
          )}
          {cannotUpdate && (
            <IxMessageBar type="warning" persistent id="updates-cannot-update">
              {t('updates.failed', { message: cannotUpdate })}
            </IxMessageBar>
          )}
          {error && (
            <IxMessageBar type="warning" persistent>
              {t('updates.failed', { message: error })}
            </IxMessageBar>
          )}
          {app.phase === 'available' && (
            <div className="mr-update" id="settings-app-update">
              <div>
                <strong>{t('updates.appAvailableTitle', { version: app.info.version })}</strong>
                <div className="mr-weak">{app.info.notes || t('updates.appAvailable')}</div>
              </div>
              <IxButton id="settings-install-app" variant="primary" onClick={() => void installApp()}>
                {t('updates.installApp')}
              </IxButton>
            </div>
          )}
          {app.phase === 'downloading' && (
            <ProgressRow label={t('updates.downloadingApp', { version: app.info.version })} progress={app.progress} />
          )}
          {app.phase === 'installed' && (
            <div className="mr-update">
              <span>{t('updates.appInstalled', { version: app.info.version })}</span>
              <IxButton id="settings-restart-app" variant="primary" onClick={ignore(restartApp)}>
                {t('updates.restart')}
              </IxButton>
            </div>
          )}
          {web.phase === 'downloading' && (
            <ProgressRow label={t('updates.downloadingWeb', { version: web.version })} progress={web.progress} />
          )}
          {web.phase === 'ready' && (
            <div className="mr-update" id="settings-web-update">
              <span>{t('updates.webReady', { version: web.version })}</span>
              <IxButton id="settings-apply-web" variant="primary" onClick={ignore(applyWeb)}>
                {t('updates.reloadNow')}
              </IxButton>
            </div>
          )}
          {needsAppFor && app.phase === 'idle' && (
            <p className="mr-weak" style={{ margin: 0 }}>
              {t(status?.portable ? 'updates.needsAppPortable' : 'updates.needsApp', { version: needsAppFor })}
            </p>
          )}
          {upToDate && (
            <p className="mr-weak" style={{ margin: 0 }}>
              {t('updates.upToDate')}
            </p>
          )}
          {status?.fromUpdate && (
            <IxButton
              id="settings-reset-web"
              variant="subtle-secondary"
              style={{ alignSelf: 'flex-start' }}
              onClick={ignore(resetWebUpdate)}
            >
              {t('updates.reset')}
            </IxButton>
          )}
        </div>
      </IxCardContent>
    </IxCard>
  );
}
