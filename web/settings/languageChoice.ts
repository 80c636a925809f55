/** The language select's value: any Chinese code the translation instance reports shows as zh-CN. */
export function languageChoice(language: string | undefined): 'zh-CN' | 'en' {
  return language?.startsWith('zh') ? 'zh-CN' : 'en';
}
