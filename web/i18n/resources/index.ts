import { en } from './en';
import { zhCN } from './zh-CN';

export { en, zhCN };
export type { TranslationKey, TranslationTable } from './types';

/** Both tables in i18next's resource layout, under the one namespace `translation`. */
export const resources = {
  'zh-CN': { translation: zhCN },
  en: { translation: en },
} as const;
