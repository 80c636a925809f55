import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { perKey } from '../data/perKey';
import { readStored, writeStored } from '../settings/localStore';
import { resources } from './resources';

export const SUPPORTED_LANGUAGES = ['zh-CN', 'en'] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const DEFAULT_LANGUAGE: Language = 'zh-CN';

/** Each language's own name; never translated, so a user can always find theirs. */
export const LANGUAGE_NAMES: Record<Language, string> = {
  'zh-CN': '简体中文',
  en: 'English',
};

export const LOCALE_STORAGE_KEY = 'corvane-locale';

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (SUPPORTED_LANGUAGES as readonly string[]).includes(value);
}

/** The stored interface language when it is exactly one we speak, else the default. */
export function initialLanguage(stored: string | null = readStored(LOCALE_STORAGE_KEY)): Language {
  return isLanguage(stored) ? stored : DEFAULT_LANGUAGE;
}

/** The language to switch to from the given one: English from Chinese, Chinese from anything else. */
export function otherLanguage(current: string | undefined): Language {
  return current?.startsWith('zh') ? 'en' : 'zh-CN';
}

export const i18n = i18next;

void i18n.use(initReactI18next).init({
  resources,
  lng: initialLanguage(),
  fallbackLng: DEFAULT_LANGUAGE,
  supportedLngs: [...SUPPORTED_LANGUAGES],
  ns: ['translation'],
  defaultNS: 'translation',
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
});

/** Marks the page with the interface language and retitles it. */
export function applyDocumentLanguage(language: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('lang', language);
  document.title = i18n.t('app.fullName');
}

applyDocumentLanguage(i18n.language);
i18n.on('languageChanged', (language: string) => {
  writeStored(LOCALE_STORAGE_KEY, language);
  applyDocumentLanguage(language);
});

/**
 * True only when the table holds a text under this exact key, in the current
 * language or a fallback. A group of texts (for example `event.codes`) is not a
 * text, so keys built from outside data never render as an object.
 */
export function hasText(key: string): boolean {
  const languages = i18n.languages?.length ? i18n.languages : [i18n.language || DEFAULT_LANGUAGE];
  return languages.some((language) => typeof i18n.getResource(language, 'translation', key) === 'string');
}

/**
 * A translator that looks each key up once, for screens that re-render with
 * every live update: a translation call costs far more than the rest of such a
 * render. Made afresh for each `t` (a language change gives a new one); plain
 * keys only.
 */
export function rememberTexts(t: (key: string) => string): (key: string) => string {
  return perKey(t);
}

export type TextValues = Record<string, unknown>;

/**
 * Values as placeholders: texts and numbers as they are, any other JSON value
 * (an object, a list, true or false) as JSON on one line, null as the empty
 * text. Values come from outside data, so none is ever turned into text by the
 * translator (an object's own `toString` never runs).
 */
function placeholderValues(values: TextValues | null | undefined): Record<string, string | number> {
  const out: Record<string, string | number> = {};
  for (const [key, value] of Object.entries(values ?? {})) {
    if (value === undefined) continue;
    if (value === null) out[key] = '';
    else if (typeof value === 'string' || typeof value === 'number') out[key] = value;
    else {
      try {
        out[key] = JSON.stringify(value) ?? '';
      } catch {
        out[key] = '';
      }
    }
  }
  return out;
}

/**
 * Translates `key` with `values` filling its placeholders, and nothing else:
 * the values never act as translator options, so a field that happens to be
 * called `lng`, `defaultValue` or `context` is just another placeholder value,
 * and a value that looks like a placeholder or a nested key stays literal text.
 */
export function translateValues(key: string, values: TextValues | null | undefined): string {
  return i18n.t(key, {
    replace: placeholderValues(values),
    nsSeparator: false,
    interpolation: { escapeValue: false, skipOnVariables: true },
  });
}

/**
 * The text of a coded event: `event.codes.<code>` filled from the payload, or
 * null when the code is missing or the table has no text for it (callers then
 * show the event's own message).
 */
export function codedText(code: unknown, values: TextValues | null | undefined): string | null {
  if (typeof code !== 'string' || code === '') return null;
  const key = `event.codes.${code}`;
  return hasText(key) ? translateValues(key, values) : null;
}
