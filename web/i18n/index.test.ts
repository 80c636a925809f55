// @vitest-environment jsdom
import { afterAll, describe, expect, it, vi } from 'vitest';
import { codedText, hasText, i18n, initialLanguage, otherLanguage, rememberTexts, translateValues } from './index';

afterAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('initialLanguage', () => {
  it.each([
    ['en', 'en'],
    ['zh-CN', 'zh-CN'],
    [null, 'zh-CN'],
    ['', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['EN', 'zh-CN'],
    ['en-US', 'zh-CN'],
    ['"en"', 'zh-CN'],
    ['fr', 'zh-CN'],
  ])('stored %j → %s', (stored, language) => {
    expect(initialLanguage(stored)).toBe(language);
  });
});

describe('otherLanguage', () => {
  it.each([
    ['zh-CN', 'en'],
    ['zh', 'en'],
    ['en', 'zh-CN'],
    ['fr', 'zh-CN'],
    [undefined, 'zh-CN'],
  ])('%s → %s', (current, next) => {
    expect(otherLanguage(current)).toBe(next);
  });
});

describe('switching the language', () => {
  it('stores the choice and retitles the page at once', async () => {
    await i18n.changeLanguage('en');
    expect(localStorage.getItem('corvane-locale')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(document.title).toBe('Tavex Corvane');
    await i18n.changeLanguage('zh-CN');
    expect(localStorage.getItem('corvane-locale')).toBe('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
  });
});

describe('hasText', () => {
  it.each([
    ['app.name', true],
    ['event.codes.permission', true],
    ['event.permission.allow_once', true],
    ['effort.xhigh', true],
    // Groups are not texts: an event of kind "codes" or "permission" gets no label from them.
    ['event.codes', false],
    ['event.permission', false],
    ['event', false],
    ['invites.states', false],
    ['event.codes.no_such_code', false],
    ['event.codes.', false],
    ['event.codes.__proto__', false],
    ['event.codes.constructor', false],
    ['event.codes.toString', false],
    ['event.codes.permission.x', false],
    ['translation:app.name', false],
    ['', false],
  ])('%s → %s', (key, expected) => {
    expect(hasText(key)).toBe(expected);
  });
});

describe('coded event texts', () => {
  it('fills the placeholders from the payload', async () => {
    await i18n.changeLanguage('en');
    expect(codedText('permission', { outcome: 'allowed once', tool: 'Write' })).toBe(
      'Answered a permission request (allowed once): Write',
    );
    expect(codedText('timed_out', { seconds: 900 })).toBe('Exceeded the 900s time limit, stopping the agent');
  });

  it('treats payload fields named like translator options as plain values', async () => {
    await i18n.changeLanguage('zh-CN');
    const text = codedText('inputs_downloaded', {
      lng: 'en',
      defaultValue: 'hijacked',
      count: '{{count}}',
      files: '$t(app.fullName) <b>a.dxf</b>',
    });
    expect(text).toContain('{{count}}');
    expect(text).toContain('$t(app.fullName) <b>a.dxf</b>');
    expect(text).not.toContain('Downloaded');
    expect(text).not.toContain('hijacked');
    expect(text).toBe(translateValues('event.codes.inputs_downloaded', {
      count: '{{count}}',
      files: '$t(app.fullName) <b>a.dxf</b>',
    }));
  });

  it.each([
    ['no_such_code', { defaultValue: 'hijacked' }],
    ['', {}],
    [undefined, {}],
    [42, {}],
    ['codes', {}],
  ])('code %j has no text', (code, payload) => {
    expect(codedText(code, payload)).toBeNull();
  });

  it.each<[string, unknown, string]>([
    ['an object with a toString key', { toString: 1 }, '{"toString":1}'],
    ['a list', ['a.dxf', 'b.dxf'], '["a.dxf","b.dxf"]'],
    ['a boolean', true, 'true'],
    ['null', null, ''],
    ['a number', 2, '2'],
  ])('a value that is %s is shown as JSON, never turned into text by the translator', async (_what, value, shown) => {
    await i18n.changeLanguage('en');
    expect(codedText('effort_set', { effort: value })).toBe(`Thinking effort: ${shown}`);
  });

  it('fills nothing from a missing payload', async () => {
    await i18n.changeLanguage('en');
    expect(codedText('timed_out', null)).toBe('Exceeded the {{seconds}}s time limit, stopping the agent');
  });
});

describe('rememberTexts', () => {
  it('answers what the translator answers, asking it once per key', () => {
    const english = vi.fn((key: string) => i18n.t(key, { lng: 'en' }));
    const text = rememberTexts(english);
    for (let i = 0; i < 3; i += 1) {
      expect(text('jobs.title')).toBe(i18n.t('jobs.title', { lng: 'en' }));
      expect(text('no.such.key')).toBe('no.such.key');
    }
    expect(english).toHaveBeenCalledTimes(2);
    // Another language's translator starts afresh.
    expect(rememberTexts((key) => i18n.t(key, { lng: 'zh-CN' }))('jobs.title')).toBe(i18n.t('jobs.title', { lng: 'zh-CN' }));
  });
});
