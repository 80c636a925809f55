// The settings page: appearance and language, downloads, the account's display name,
// invitation codes (administrators), versions and updates, and the facts about the app.
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxDivider,
  IxFieldLabel,
  IxHelperText,
  IxInput,
  IxKeyValue,
  IxKeyValueList,
  IxSelect,
  IxSelectItem,
  showToast,
} from '@siemens/ix-react';
import { useAtom, useAtomValue } from 'jotai';
import { useEffect, useState, type FormEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { version as webVersion } from '../package.json';
import { backendHost } from '../data/client';
import { LANGUAGE_NAMES, SUPPORTED_LANGUAGES, isLanguage } from '../i18n';
import { errorMessage } from '../i18n/format';
import { PageHeader } from '../layout/PageHeader';
import { isAdminAtom, userAtom } from '../session/atoms';
import { profileQuery, updateProfile, updateProfileLocale } from '../session/profile';
import { DownloadsPanel } from './DownloadsPanel';
import { InvitationsPanel } from './InvitationsPanel';
import { languageChoice } from './languageChoice';
import { UpdatesPanel } from './UpdatesPanel';
import { applyTheme, isTheme, themeAtom } from './store';
import './settings.css';

/** The web client's own version, as built. */
export const WEB_VERSION = `v${webVersion}`;
export const AGENT_PROTOCOL = 'ACP v1';
/** The design system as built in: its version is the installed package's, taken when the client is built. */
export const DESIGN_SYSTEM = `Siemens iX ${__IX_VERSION__}`;

const detailOf = (e: unknown) => (e as CustomEvent<unknown>).detail;

function Setting({ id, label, help, children }: { id: string; label: string; help: string; children: ReactNode }) {
  return (
    <div className="mr-setting">
      <div className="mr-setting__text">
        <IxFieldLabel htmlFor={id}>{label}</IxFieldLabel>
        <IxHelperText helperText={help} />
      </div>
      {children}
    </div>
  );
}

function AppearanceCard() {
  const { t, i18n } = useTranslation();
  const [theme, setTheme] = useAtom(themeAtom);
  const user = useAtomValue(userAtom);
  const { mutateAsync: saveLocale } = useAtomValue(updateProfileLocale);

  const changeLanguage = (value: unknown) => {
    if (!isLanguage(value)) return;
    void i18n.changeLanguage(value);
    // The profile only records the choice; a failed write changes nothing here.
    if (user) saveLocale({ locale: value }).catch(() => {});
  };
  const changeTheme = (value: unknown) => {
    if (!isTheme(value)) return;
    setTheme(value);
    applyTheme(value);
  };

  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-appearance">
      <IxCardContent>
        <IxCardTitle>{t('settings.appearance')}</IxCardTitle>
        <Setting id="settings-lang-select" label={t('settings.language')} help={t('settings.languageHelp')}>
          <IxSelect
            id="settings-lang-select"
            value={languageChoice(i18n.language)}
            onValueChange={(e) => changeLanguage(detailOf(e))}
          >
            {SUPPORTED_LANGUAGES.map((lang) => (
              <IxSelectItem key={lang} value={lang} label={LANGUAGE_NAMES[lang]} />
            ))}
          </IxSelect>
        </Setting>
        <IxDivider />
        <Setting id="settings-theme-select" label={t('settings.theme')} help={t('settings.themeHelp')}>
          <IxSelect id="settings-theme-select" value={theme} onValueChange={(e) => changeTheme(detailOf(e))}>
            <IxSelectItem value="dark" label={t('settings.themeDark')} />
            <IxSelectItem value="light" label={t('settings.themeLight')} />
            <IxSelectItem value="system" label={t('settings.themeSystem')} />
          </IxSelect>
        </Setting>
      </IxCardContent>
    </IxCard>
  );
}

function AccountCard() {
  const { t } = useTranslation();
  const user = useAtomValue(userAtom);
  const profile = useAtomValue(profileQuery).data;
  const save = useAtomValue(updateProfile);
  const [name, setName] = useState('');

  const savedName = profile?.display_name ?? '';
  useEffect(() => {
    if (savedName !== '') setName(savedName);
  }, [savedName]);

  const trimmed = name.trim();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (trimmed === '' || save.isPending) return;
    // The outcome comes through this save's own promise, whatever else runs meanwhile.
    save.mutateAsync({ display_name: trimmed }).then(
      () => void showToast({ type: 'success', message: t('settings.saved') }),
      (err: unknown) => void showToast({ type: 'error', title: t('common.error'), message: errorMessage(err) }),
    );
  };

  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-account">
      <IxCardContent>
        <IxCardTitle>{t('settings.account')}</IxCardTitle>
        <form className="mr-account-form" onSubmit={submit} noValidate>
          <div className="mr-setting">
            <div className="mr-setting__text">
              <IxFieldLabel>{t('settings.signedInAs')}</IxFieldLabel>
            </div>
            <span id="settings-email" className="mr-setting__value">
              {user?.email || '—'}
            </span>
          </div>
          <IxDivider />
          <Setting id="settings-display-name-input" label={t('settings.displayName')} help={t('settings.displayNameHelp')}>
            <IxInput
              id="settings-display-name-input"
              placeholder="e.g. Alice"
              value={name}
              onValueChange={(e) => setName(String(detailOf(e) ?? ''))}
            />
          </Setting>
          <div className="mr-account-form__actions">
            <IxButton
              id="settings-save-btn"
              type="submit"
              variant="primary"
              disabled={save.isPending || trimmed === ''}
              loading={save.isPending}
            >
              {/* In an element of its own: a language change replaces the text, and replacing the
                  button's whole text would also drop the hidden native submit button inside it. */}
              <span>{t('settings.save')}</span>
            </IxButton>
          </div>
        </form>
      </IxCardContent>
    </IxCard>
  );
}

function AboutCard() {
  const { t } = useTranslation();
  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-about">
      <IxCardContent>
        <IxCardTitle>{t('settings.about')}</IxCardTitle>
        <IxKeyValueList striped className="mr-about__facts">
          <IxKeyValue label={t('settings.appVersion')} labelPosition="left" value={WEB_VERSION} />
          <IxKeyValue label={t('settings.backend')} labelPosition="left" value={backendHost} />
          <IxKeyValue label={t('settings.agentProtocol')} labelPosition="left" value={AGENT_PROTOCOL} />
          <IxKeyValue label={t('settings.designSystem')} labelPosition="left" value={DESIGN_SYSTEM} />
        </IxKeyValueList>
      </IxCardContent>
    </IxCard>
  );
}

export function SettingsPage() {
  const { t } = useTranslation();
  const isAdmin = useAtomValue(isAdminAtom);
  return (
    <div className="mr-page">
      <PageHeader title={t('settings.title')} subtitle={t('settings.subtitle')} />
      <div className="mr-settings mr-stack">
        <AppearanceCard />
        <DownloadsPanel />
        <AccountCard />
        {isAdmin && <InvitationsPanel />}
        <UpdatesPanel />
        <AboutCard />
      </div>
    </div>
  );
}

export default SettingsPage;
