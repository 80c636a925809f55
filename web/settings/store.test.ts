// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from 'jotai';

type StoreModule = typeof import('./store');

async function freshModule(stored: Record<string, string> = {}): Promise<StoreModule> {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  vi.resetModules();
  return import('./store');
}

function prefersDark(dark: boolean) {
  window.matchMedia = vi.fn().mockImplementation((query: string) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

beforeEach(() => {
  prefersDark(true);
});

describe('stored values', () => {
  it.each([
    ['corvane-theme', '"light"', 'themeAtom', 'light'],
    ['corvane-theme', '"system"', 'themeAtom', 'system'],
    ['corvane-theme', 'light', 'themeAtom', 'dark'],
    ['corvane-theme', '"blue"', 'themeAtom', 'dark'],
    ['corvane-theme', 'null', 'themeAtom', 'dark'],
    ['corvane-theme', '', 'themeAtom', 'dark'],
    ['corvane-download-dir', '"/home/ada/Downloads"', 'downloadDirAtom', '/home/ada/Downloads'],
    ['corvane-download-dir', 'null', 'downloadDirAtom', null],
    ['corvane-download-dir', '42', 'downloadDirAtom', null],
    ['corvane-download-ask', 'true', 'downloadAskAtom', true],
    ['corvane-download-ask', '"true"', 'downloadAskAtom', false],
    ['corvane-menu-pinned', 'true', 'menuPinnedAtom', true],
    ['corvane-menu-pinned', '{', 'menuPinnedAtom', false],
  ] as const)('%s = %j gives %s %j', async (key, stored, atomName, value) => {
    const module = await freshModule({ [key]: stored });
    const atom = module[atomName] as import("jotai").Atom<unknown>;
    expect(createStore().get(atom)).toEqual(value);
  });

  it('gives the defaults when nothing is stored', async () => {
    const module = await freshModule();
    const store = createStore();
    expect(store.get(module.themeAtom)).toBe('dark');
    expect(store.get(module.downloadDirAtom)).toBeNull();
    expect(store.get(module.downloadAskAtom)).toBe(false);
    expect(store.get(module.menuPinnedAtom)).toBe(false);
  });
});

describe('a setting in use', () => {
  it('stores JSON when written and follows other pages of the same origin', async () => {
    const { themeAtom, downloadDirAtom } = await freshModule();
    const store = createStore();
    const seen: unknown[] = [];
    const unsubscribe = store.sub(themeAtom, () => seen.push(store.get(themeAtom)));
    store.sub(downloadDirAtom, () => {});

    store.set(themeAtom, 'light');
    expect(localStorage.getItem('corvane-theme')).toBe('"light"');
    store.set(downloadDirAtom, '/data/out');
    expect(localStorage.getItem('corvane-download-dir')).toBe('"/data/out"');

    localStorage.setItem('corvane-theme', '"system"');
    window.dispatchEvent(
      new StorageEvent('storage', { key: 'corvane-theme', newValue: '"system"', storageArea: localStorage }),
    );
    expect(store.get(themeAtom)).toBe('system');

    localStorage.clear();
    window.dispatchEvent(new StorageEvent('storage', { key: null, storageArea: localStorage }));
    expect(store.get(themeAtom)).toBe('dark');
    expect(seen).toEqual(['light', 'system', 'dark']);
    unsubscribe();
  });

  it('reads storage again when a component starts using it', async () => {
    const { menuPinnedAtom } = await freshModule();
    localStorage.setItem('corvane-menu-pinned', 'true');
    const store = createStore();
    const unsubscribe = store.sub(menuPinnedAtom, () => {});
    expect(store.get(menuPinnedAtom)).toBe(true);
    unsubscribe();
  });
});

describe('applyTheme', () => {
  const attributes = () => {
    const root = document.documentElement;
    return [
      root.getAttribute('data-ix-theme'),
      root.getAttribute('data-ix-color-schema'),
      root.getAttribute('data-corvane-scheme'),
    ];
  };

  it.each([
    ['dark', true, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('%s with a system preferring dark: %s → %s', async (theme, systemDark, scheme) => {
    const { applyTheme } = await freshModule();
    prefersDark(systemDark);
    expect(applyTheme(theme)).toBe(scheme);
    expect(attributes()).toEqual(['classic', scheme, scheme]);
  });

  it('resolves the system preference once, at the moment of choosing', async () => {
    const { applyTheme } = await freshModule();
    prefersDark(false);
    applyTheme('system');
    prefersDark(true);
    expect(attributes()).toEqual(['classic', 'light', 'light']);
  });

  it.each([
    [undefined, 'dark'],
    ['"light"', 'light'],
    ['not json', 'dark'],
    ['""', 'dark'],
  ])('start-up theme from stored %j is %s', async (stored, theme) => {
    const { readStoredTheme } = await freshModule(stored === undefined ? {} : { 'corvane-theme': stored });
    expect(readStoredTheme()).toBe(theme);
  });
});
