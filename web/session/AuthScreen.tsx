import { useState, type FormEvent, type KeyboardEvent } from 'react';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxIcon,
  IxInput,
  IxLinkButton,
  IxMessageBar,
  IxTooltip,
} from '@siemens/ix-react';
import { iconConnected, iconDocument, iconGlobe, iconRocket } from '@siemens/ix-icons/icons';
import { LANGUAGE_NAMES, otherLanguage } from '../i18n';
import { errorMessage } from '../i18n/format';
import { signIn, signUp } from './auth';
import { InvalidInviteError, signUpInput } from './requests';

export type AuthMode = 'sign-in' | 'sign-up';

/** The text of a field's value-change event. */
function detailText(event: { detail: unknown }): string {
  return typeof event.detail === 'string' ? event.detail : String(event.detail ?? '');
}

/** Sign-in and invitation-code sign-up, shown whenever nobody is signed in. */
export function AuthScreen() {
  const { t, i18n } = useTranslation();
  const signInMutation = useAtomValue(signIn);
  const signUpMutation = useAtomValue(signUp);

  const [mode, setMode] = useState<AuthMode>('sign-in');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [inviteCode, setInviteCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  const busy = signInMutation.isPending || signUpMutation.isPending;
  const signingUp = mode === 'sign-up';
  const otherMode: AuthMode = signingUp ? 'sign-in' : 'sign-up';
  const nextLanguage = otherLanguage(i18n.language);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setSuccess(null);
    if (email.trim() === '' || password === '' || (signingUp && inviteCode.trim() === '')) return;

    if (!signingUp) {
      try {
        await signInMutation.mutateAsync({ email: email.trim(), password });
      } catch (err) {
        setError(errorMessage(err));
      }
      return;
    }

    try {
      const result = await signUpMutation.mutateAsync(signUpInput({ email, password, displayName, inviteCode }));
      // With a session the auth event signs the user in; without one the address needs confirming.
      if (!result.session) {
        setSuccess(t('auth.checkEmail'));
        setMode('sign-in');
      }
    } catch (err) {
      if (err instanceof InvalidInviteError) setError(t('auth.inviteInvalid'));
      else setError(`${t('auth.signUpFailed')} (${errorMessage(err)})`);
    }
  };

  const switchMode = (next: AuthMode) => {
    setMode(next);
    setError(null);
  };

  return (
    <div className="mr-auth">
      <section className="mr-auth__hero">
        <div className="mr-auth__orb" aria-hidden="true" />
        <div className="mr-brand">
          <img src="/corvane-logo.svg" alt="Corvane Logo" />
          <span>{t('app.fullName')}</span>
        </div>
        <div>
          <h2>{t('auth.heroTitle')}</h2>
          <p>{t('auth.heroSub')}</p>
          <ul className="mr-auth__features">
            <li className="mr-auth__feature">
              <IxIcon name={iconRocket} size="16" />
              <span>{t('auth.feature1')}</span>
            </li>
            <li className="mr-auth__feature">
              <IxIcon name={iconDocument} size="16" />
              <span>{t('auth.feature2')}</span>
            </li>
            <li className="mr-auth__feature">
              <IxIcon name={iconConnected} size="16" />
              <span>{t('auth.feature3')}</span>
            </li>
          </ul>
        </div>
        <div className="mr-auth__tagline">{t('app.tagline')}</div>
      </section>

      <section className="mr-auth__panel">
        <div className="mr-auth__lang">
          <IxButton
            id="auth-lang-btn"
            variant="subtle-tertiary"
            icon={iconGlobe}
            onClick={() => void i18n.changeLanguage(nextLanguage)}
          >
            {LANGUAGE_NAMES[nextLanguage]}
          </IxButton>
          <IxTooltip for="#auth-lang-btn">Switch Language</IxTooltip>
        </div>

        <IxCard variant="outline" passive className="mr-auth__card">
          <IxCardContent>
            <div>
              <h2 className="mr-auth__heading">{signingUp ? t('auth.signUpTitle') : t('auth.welcome')}</h2>
              <p className="mr-muted mr-auth__sub">{signingUp ? t('app.tagline') : t('auth.welcomeSub')}</p>
            </div>

            {error && (
              <IxMessageBar key={`error:${error}`} className="mr-auth__error" type="alarm" onClosedChange={() => setError(null)}>
                {error}
              </IxMessageBar>
            )}
            {success && (
              <IxMessageBar key={`success:${success}`} className="mr-auth__success" type="success" onClosedChange={() => setSuccess(null)}>
                {success}
              </IxMessageBar>
            )}

            <form className="mr-auth__form" onSubmit={submit} noValidate>
              {signingUp && (
                <IxInput
                  id="auth-invite-code"
                  label={t('auth.inviteCode')}
                  required
                  placeholder={t('auth.inviteCodePlaceholder')}
                  value={inviteCode}
                  onValueChange={(e) => setInviteCode(detailText(e))}
                />
              )}
              {signingUp && (
                <IxInput
                  id="auth-display-name"
                  label={t('auth.displayName')}
                  placeholder="Alex Chen"
                  value={displayName}
                  onValueChange={(e) => setDisplayName(detailText(e))}
                />
              )}
              <IxInput
                id="auth-email"
                type="email"
                label={t('auth.email')}
                required
                placeholder="you@example.com"
                value={email}
                onValueChange={(e) => setEmail(detailText(e))}
              />
              <IxInput
                id="auth-password"
                type="password"
                label={t('auth.password')}
                required
                placeholder="••••••••"
                value={password}
                onValueChange={(e) => setPassword(detailText(e))}
              />
              <IxButton
                id="auth-submit-btn"
                type="submit"
                variant="primary"
                loading={busy}
                disabled={busy || email === '' || password === ''}
              >
                {/* In an element of its own: replacing the button's whole text would also drop the
                    hidden native submit button the design system keeps inside it. */}
                <span>{signingUp ? t('auth.createAccount') : t('auth.signIn')}</span>
              </IxButton>
            </form>

            <div className="mr-auth__switch">
              <span>{signingUp ? t('auth.haveAccount') : t('auth.noAccount')}</span>
              <IxLinkButton
                key={otherMode}
                id={`auth-to-${otherMode}`}
                onClick={() => switchMode(otherMode)}
                onKeyDown={(event: KeyboardEvent) => {
                  if (event.key === 'Enter' || event.key === ' ') {
                    event.preventDefault();
                    switchMode(otherMode);
                  }
                }}
              >
                {signingUp ? t('auth.signIn') : t('auth.signUp')}
              </IxLinkButton>
            </div>
          </IxCardContent>
        </IxCard>
      </section>
    </div>
  );
}
