// The frame around every page of a signed-in user: application header with the
// language, theme and account controls, the side menu, and the content area.
// While it is mounted it keeps the user's realtime channel open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { useAtom, useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import {
  IxApplication,
  IxApplicationHeader,
  IxAvatar,
  IxContent,
  IxDropdownItem,
  IxIconButton,
  IxMenu,
  IxMenuItem,
  IxMessageBar,
  IxTooltip,
} from '@siemens/ix-react';
import { backendConfigured } from '../data/client';
import { useUserRealtime } from '../data/realtime';
import { LANGUAGE_NAMES, otherLanguage } from '../i18n';
import { profileQuery } from '../session/profile';
import { signOut } from '../session/auth';
import { userAtom, userIdAtom } from '../session/atoms';
import { applyTheme, menuPinnedAtom, themeAtom, type Theme } from '../settings/store';
import { DRAG_REGION_ATTRIBUTE } from '../desktop/bridge';
import './icons';
import './frame.css';

/** How long the menu stays open after the pointer left it. */
export const MENU_COLLAPSE_MS = 150;

const drag = (value: 'deep' | 'false') => ({ [DRAG_REGION_ATTRIBUTE]: value });

interface NavItem {
  key: string;
  label: string;
  icon: string;
  to: string;
  active: (path: string) => boolean;
}

const NAV_ITEMS: NavItem[] = [
  { key: 'dashboard', label: 'nav.dashboard', icon: 'home', to: '/', active: (p) => p === '/' || p === '/dashboard' },
  { key: 'jobs', label: 'nav.jobs', icon: 'list', to: '/jobs', active: (p) => p.startsWith('/jobs') && p !== '/jobs/new' },
  { key: 'new-job', label: 'nav.newJob', icon: 'add-circle', to: '/jobs/new', active: (p) => p === '/jobs/new' },
  { key: 'workers', label: 'nav.workers', icon: 'project-server', to: '/workers', active: (p) => p.startsWith('/workers') },
];

/** The name the avatar shows: profile name, sign-up name, e-mail before the `@`, else nothing. */
export function avatarName(profileName: string | null | undefined, signUpName: unknown, email: string | null | undefined): string {
  for (const candidate of [profileName, typeof signUpName === 'string' ? signUpName : null, email ? email.split('@')[0] : null]) {
    if (candidate) return candidate;
  }
  return '';
}

/** The first two characters (not UTF-16 halves) in upper case. */
export function avatarInitials(name: string): string {
  return Array.from(name).slice(0, 2).join('').toUpperCase();
}

const MENU_BUTTONS_RULE = '.menu-buttons { display: none; }';

export function AppLayout() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const user = useAtomValue(userAtom);
  const userId = useAtomValue(userIdAtom);
  const profile = useAtomValue(profileQuery).data;
  const { mutate: runSignOut } = useAtomValue(signOut);
  const [pinned, setPinned] = useAtom(menuPinnedAtom);
  const [theme, setTheme] = useAtom(themeAtom);
  const [hovered, setHovered] = useState(false);
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuRef = useRef<HTMLIxMenuElement | null>(null);

  useUserRealtime(userId);

  const expanded = pinned || hovered;

  const cancelCollapse = () => {
    if (collapseTimer.current !== null) clearTimeout(collapseTimer.current);
    collapseTimer.current = null;
  };
  const onMenuEnter = () => {
    cancelCollapse();
    setHovered(true);
  };
  const onMenuLeave = () => {
    cancelCollapse();
    collapseTimer.current = setTimeout(() => {
      collapseTimer.current = null;
      setHovered(false);
    }, MENU_COLLAPSE_MS);
  };
  useEffect(() => cancelCollapse, []);

  // The menu is fully controlled: its own expand and pin buttons are hidden, and
  // any change it asks for on its own is refused.
  useEffect(() => {
    let gone = false;
    void customElements.whenDefined('ix-menu').then(async () => {
      const menu = menuRef.current;
      if (!menu || gone) return;
      await menu.componentOnReady?.();
      const root = menu.shadowRoot;
      if (gone || !root || root.querySelector('style[data-mr]')) return;
      const style = document.createElement('style');
      style.setAttribute('data-mr', '');
      style.textContent = MENU_BUTTONS_RULE;
      root.appendChild(style);
    });
    return () => {
      gone = true;
    };
  }, []);

  const onExpandChange = useCallback(
    (event: CustomEvent<boolean>) => {
      if (event.detail !== expanded) event.preventDefault();
    },
    [expanded],
  );

  const targetLanguage = otherLanguage(i18n.language);
  const targetTheme: Theme = theme === 'dark' ? 'light' : 'dark';
  const name = avatarName(profile?.display_name, user?.user_metadata?.display_name, user?.email);

  const toggleTheme = () => {
    setTheme(targetTheme);
    applyTheme(targetTheme);
  };

  return (
    <IxApplication forceBreakpoint={pinned ? 'lg' : 'md'}>
      <IxApplicationHeader name={t('app.name')} nameSuffix="AI Native" appIcon="/corvane-logo.svg" {...drag('deep')}>
        <IxIconButton
          id="header-lang-btn"
          variant="subtle-tertiary"
          icon="globe"
          aria-label="Toggle language"
          onClick={() => void i18n.changeLanguage(targetLanguage)}
          {...drag('false')}
        />
        <IxTooltip for="#header-lang-btn">{`${t('settings.language')}: ${LANGUAGE_NAMES[targetLanguage]}`}</IxTooltip>
        <IxIconButton
          id="header-theme-btn"
          variant="subtle-tertiary"
          icon={theme === 'dark' ? 'sun' : 'moon'}
          aria-label="Toggle theme"
          onClick={toggleTheme}
          {...drag('false')}
        />
        <IxTooltip for="#header-theme-btn">
          {`${t('settings.theme')}: ${theme === 'dark' ? t('settings.themeLight') : t('settings.themeDark')}`}
        </IxTooltip>
        <IxAvatar id="header-avatar" username={name} initials={avatarInitials(name)} extra={user?.email ?? ''} {...drag('false')}>
          <IxDropdownItem id="header-settings-item" label={t('nav.settings')} icon="cogwheel" onClick={() => navigate('/settings')} />
          <IxDropdownItem
            id="header-logout-item"
            label={t('nav.signOut')}
            icon="log-out"
            onClick={() => runSignOut(undefined, { onSuccess: () => navigate('/') })}
          />
        </IxAvatar>
      </IxApplicationHeader>

      <IxMenu
        id="side-menu"
        ref={menuRef}
        applicationName={t('app.fullName')}
        applicationDescription={t('app.tagline')}
        expand={expanded}
        onExpandChange={onExpandChange}
        onPointerEnter={onMenuEnter}
        onPointerLeave={onMenuLeave}
      >
        {NAV_ITEMS.map((item) => (
          <IxMenuItem
            key={item.key}
            id={`nav-${item.key}`}
            icon={item.icon}
            label={t(item.label)}
            active={item.active(pathname)}
            onClick={() => navigate(item.to)}
          />
        ))}
        <IxMenuItem
          slot="bottom"
          id="nav-settings"
          icon="cogwheel"
          label={t('nav.settings')}
          active={pathname === '/settings'}
          onClick={() => navigate('/settings')}
        />
        <IxMenuItem
          slot="bottom"
          id="menu-pin-toggle"
          icon={pinned ? 'pin-filled' : 'pin'}
          label={pinned ? t('nav.unpinMenu') : t('nav.pinMenu')}
          active={false}
          onClick={() => setPinned(!pinned)}
        />
      </IxMenu>

      <IxContent>
        <div className="mr-content">
          {!backendConfigured && (
            <div className="mr-config-warning">
              <IxMessageBar type="warning" persistent>
                {t('app.configMissing')}
              </IxMessageBar>
            </div>
          )}
          <Outlet />
        </div>
      </IxContent>
    </IxApplication>
  );
}
