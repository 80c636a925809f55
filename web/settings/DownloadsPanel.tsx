// Where downloads go: the folder (the system's downloads folder unless one was chosen)
// and whether to ask every time. In a browser the browser decides.
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxDivider,
  IxFieldLabel,
  IxHelperText,
  IxToggle,
  IxTypography,
  showToast,
} from '@siemens/ix-react';
import { iconFolderOpen } from '@siemens/ix-icons/icons';
import { useAtom } from 'jotai';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktop } from '../desktop/chrome';
import { defaultDownloadDir, pickFolder } from '../desktop/save';
import { errorMessage } from '../i18n/format';
import { registerIcons } from '../layout/icons';
import { downloadAskAtom, downloadDirAtom } from './store';

registerIcons({ 'folder-open': iconFolderOpen });

export function DownloadsPanel() {
  const { t } = useTranslation();
  const [dir, setDir] = useAtom(downloadDirAtom);
  const [ask, setAsk] = useAtom(downloadAskAtom);
  const [resolved, setResolved] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    defaultDownloadDir().then(
      (path) => live && setResolved(path),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const choose = () => {
    pickFolder(dir ?? resolved).then(
      (path) => {
        if (path !== null) setDir(path);
      },
      (err: unknown) => void showToast({ type: 'error', title: t('common.error'), message: errorMessage(err) }),
    );
  };

  const shown = dir ?? resolved;
  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-downloads">
      <IxCardContent>
        <IxCardTitle>{t('settings.downloads')}</IxCardTitle>
        {!isDesktop ? (
          <IxTypography className="mr-weak mr-flush">{t('settings.downloadsBrowser')}</IxTypography>
        ) : (
          <>
            <div className="mr-setting mr-setting--wide">
              <div className="mr-setting__text">
                <IxFieldLabel htmlFor="settings-download-dir">{t('settings.downloadDir')}</IxFieldLabel>
                <IxHelperText helperText={t('settings.downloadDirHelp')} />
                <code id="settings-download-dir" className="mr-path" title={shown ?? undefined}>
                  {shown ?? '—'}
                </code>
              </div>
              <div className="mr-setting__actions">
                {dir !== null && (
                  <IxButton id="settings-download-reset" variant="subtle-secondary" onClick={() => setDir(null)}>
                    {t('settings.downloadDirReset')}
                  </IxButton>
                )}
                <IxButton id="settings-download-choose" variant="secondary" icon="folder-open" onClick={choose}>
                  {t('settings.downloadDirChoose')}
                </IxButton>
              </div>
            </div>
            <IxDivider />
            <div className="mr-setting mr-setting--wide">
              <div className="mr-setting__text">
                <IxFieldLabel htmlFor="settings-download-ask">{t('settings.downloadAsk')}</IxFieldLabel>
                <IxHelperText helperText={t('settings.downloadAskHelp')} />
              </div>
              <IxToggle
                id="settings-download-ask"
                checked={ask}
                hideText
                onCheckedChange={(e) => setAsk(Boolean((e as CustomEvent<boolean>).detail))}
              />
            </div>
          </>
        )}
      </IxCardContent>
    </IxCard>
  );
}
