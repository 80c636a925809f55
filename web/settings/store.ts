import { atomWithStorage } from 'jotai/utils';
import { themeSwitcher } from '@siemens/ix/components';
import { pageStorage, readStored, removeStored, writeStored } from './localStore';

export type Theme = 'dark' | 'light' | 'system';
export type ColorScheme = 'dark' | 'light';

export const THEME_KEY = 'corvane-theme';
export const DOWNLOAD_DIR_KEY = 'corvane-download-dir';
export const DOWNLOAD_ASK_KEY = 'corvane-download-ask';
export const MENU_PINNED_KEY = 'corvane-menu-pinned';

export const isTheme = (value: unknown): value is Theme =>
  value === 'dark' || value === 'light' || value === 'system';
const isBoolean = (value: unknown): value is boolean => typeof value === 'boolean';
const isFolder = (value: unknown): value is string | null =>
  value === null || (typeof value === 'string' && value !== '');

/** A stored JSON value, or the fallback when it is missing, not JSON, or not a value this setting takes. */
export function parseSetting<T>(text: string | null, fallback: T, valid: (value: unknown) => value is T): T {
  if (text === null || text === '') return fallback;
  try {
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

interface SettingStorage<T> {
  getItem: (key: string, fallback: T) => T;
  setItem: (key: string, value: T) => void;
  removeItem: (key: string) => void;
  subscribe: (key: string, callback: (value: T) => void, fallback: T) => (() => void) | undefined;
}

// Storage for one setting: JSON text under its key, read through the guarded
// helpers, and following other pages of the same origin through storage events.
function settingStorage<T>(valid: (value: unknown) => value is T): SettingStorage<T> {
  return {
    getItem: (key, fallback) => parseSetting(readStored(key), fallback, valid),
    setItem: (key, value) => writeStored(key, JSON.stringify(value)),
    removeItem: (key) => removeStored(key),
    subscribe: (key, callback, fallback) => {
      if (typeof window === 'undefined') return undefined;
      const onStorage = (event: StorageEvent) => {
        // A null key means another page cleared the whole storage.
        if ((event.key === key || event.key === null) && event.storageArea === pageStorage()) {
          callback(parseSetting(readStored(key), fallback, valid));
        }
      };
      window.addEventListener('storage', onStorage);
      return () => window.removeEventListener('storage', onStorage);
    },
  };
}

function persistedSetting<T>(key: string, fallback: T, valid: (value: unknown) => value is T) {
  // getOnInit: the stored value is read once as the module loads, and again by
  // the atom's mount whenever a component starts using it.
  return atomWithStorage<T>(key, fallback, settingStorage(valid), { getOnInit: true });
}

export const themeAtom = persistedSetting<Theme>(THEME_KEY, 'dark', isTheme);
/** The folder downloads go to; null for the system's downloads folder. */
export const downloadDirAtom = persistedSetting<string | null>(DOWNLOAD_DIR_KEY, null, isFolder);
/** Always show a Save dialog for downloads. */
export const downloadAskAtom = persistedSetting<boolean>(DOWNLOAD_ASK_KEY, false, isBoolean);
/** The side menu stays open. */
export const menuPinnedAtom = persistedSetting<boolean>(MENU_PINNED_KEY, false, isBoolean);

/** The theme stored for start-up; missing, unreadable or empty counts as dark. */
export function readStoredTheme(): Theme {
  return parseSetting(readStored(THEME_KEY), 'dark', isTheme);
}

/** The colour scheme a theme stands for right now (`system` asks the system once). */
export function resolveTheme(theme: Theme): ColorScheme {
  if (theme === 'system') {
    const prefersDark =
      typeof window !== 'undefined' &&
      typeof window.matchMedia === 'function' &&
      window.matchMedia('(prefers-color-scheme: dark)').matches;
    return prefersDark ? 'dark' : 'light';
  }
  return theme === 'light' ? 'light' : 'dark';
}

/**
 * Applies a theme to the page. `system` is resolved at this moment only; a later
 * change of the system preference is not followed.
 */
export function applyTheme(theme: Theme): ColorScheme {
  const scheme = resolveTheme(theme);
  const root = document.documentElement;
  try {
    themeSwitcher.setTheme('classic', scheme);
  } catch {
    root.setAttribute('data-ix-theme', 'classic');
    root.setAttribute('data-ix-color-schema', scheme);
  }
  root.setAttribute('data-ix-theme', 'classic');
  root.setAttribute('data-ix-color-schema', scheme);
  root.setAttribute('data-corvane-scheme', scheme);
  return scheme;
}
