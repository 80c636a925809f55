import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import type { BuiltinAgent } from '../data/types';
import { agentIcon, jobAgentLabel, localizedText } from './agents';
import { avatarInitials, avatarName } from './avatar';
import { jobStatusText, jobStatusTextLookup } from './StatusPills';

vi.mock('../data/client', () => ({ supabaseClient: {} }));

describe('localizedText', () => {
  it.each<[string, Record<string, string | null> | null | undefined, string, string]>([
    ['English entry in English', { 'zh-CN': '图纸', en: 'Drawings' }, 'en', 'Drawings'],
    ['Chinese for any Chinese variant', { 'zh-CN': '图纸', en: 'Drawings' }, 'zh-TW', '图纸'],
    ['English missing: the Chinese one', { 'zh-CN': '图纸' }, 'en', '图纸'],
    ['English null: the Chinese one', { 'zh-CN': '图纸', en: null }, 'en', '图纸'],
    ['neither: the first entry', { fr: 'Dessins', de: 'Zeichnungen' }, 'en', 'Dessins'],
    ['present but empty stays empty', { 'zh-CN': '图纸', en: '' }, 'en', ''],
    ['empty map', {}, 'en', ''],
    ['no map', undefined, 'en', ''],
    ['null map', null, 'zh-CN', ''],
  ])('%s', (_label, map, language, expected) => {
    expect(localizedText(map, language)).toBe(expected);
  });
});

describe('jobAgentLabel and agentIcon', () => {
  beforeAll(() => i18n.changeLanguage('en'));
  afterAll(() => i18n.changeLanguage('zh-CN'));
  const agents = new Map<string, BuiltinAgent>([
    ['ostrevan', { id: 'ostrevan', name: { 'zh-CN': '奥斯特', en: 'Ostrevan' } } as unknown as BuiltinAgent],
    ['blank', { id: 'blank', name: { 'zh-CN': '', en: '' } } as unknown as BuiltinAgent],
  ]);
  it('names the agent in the interface language', async () => {
    await i18n.changeLanguage('zh-CN');
    expect(jobAgentLabel({ builtin_agent: 'ostrevan' }, agents, '自定义')).toBe('奥斯特');
    await i18n.changeLanguage('en');
  });

  it.each<[string | null, string]>([
    ['ostrevan', 'Ostrevan'],
    ['not-loaded-yet', 'not-loaded-yet'],
    ['blank', 'blank'],
    [null, 'Custom task'],
  ])('%s -> %s', (agent, expected) => {
    expect(jobAgentLabel({ builtin_agent: agent }, agents, 'Custom task')).toBe(expected);
  });

  it.each([
    ['ostrevan', 'product'],
    ['quillon', 'shapes'],
    ['constructor', 'shapes'],
  ])('agentIcon(%s) = %s', (id, icon) => {
    expect(agentIcon(id)).toBe(icon);
  });
});

describe('job status texts', () => {
  const t = vi.fn((key: string) => i18n.t(key, { lng: 'en' }));
  const lookup = jobStatusTextLookup(t);

  it.each([
    ['succeeded', 'Succeeded'],
    ['failed', 'Failed'],
    ['running', 'Running'],
    ['succeeded', 'Succeeded'],
    // A status a newer backend knows and this client does not: its raw text.
    ['archived', 'archived'],
    ['archived', 'archived'],
    ['toString', 'toString'],
  ])('%s -> %s, the same as one at a time', (status, expected) => {
    expect(lookup(status)).toBe(expected);
    expect(jobStatusText(status, t)).toBe(expected);
  });

  it('translates each known status once per lookup', () => {
    t.mockClear();
    const fresh = jobStatusTextLookup(t);
    for (let i = 0; i < 100; i += 1) fresh(i % 2 ? 'failed' : 'succeeded');
    expect(t).toHaveBeenCalledTimes(2);
  });
});

describe('avatar', () => {
  it.each<[string | null, unknown, string | null, string, string]>([
    ['Ada Lovelace', 'Sign-up', 'ada@example.com', 'Ada Lovelace', 'AD'],
    [null, 'Grace', 'g@example.com', 'Grace', 'GR'],
    ['  ', '   ', 'qa.team@example.com', 'qa.team', 'QA'],
    [null, null, 'qa.team@example.com', 'qa.team', 'QA'],
    ['é', 'Sign-up', 'x@example.com', 'é', 'É'],
    ['😀 Smile', null, null, '😀 Smile', '😀 '],
    [null, 42, null, '', ''],
  ])('%j / %j / %j', (profile, signUp, email, name, initials) => {
    expect(avatarName(profile, signUp, email)).toBe(name);
    expect(avatarInitials(name)).toBe(initials);
  });
});
