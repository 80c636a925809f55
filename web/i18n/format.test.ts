process.env.TZ = 'UTC';

import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { i18n } from './index';
import {
  DASH,
  cutText,
  effortLabel,
  errorMessage,
  formatBytes,
  formatClock,
  formatDate,
  formatDateTime,
  formatDuration,
  formatRelative,
  markdownSnippet,
  storageSafeName,
} from './format';

// Some ICU versions separate "PM" with a narrow no-break space.
const plain = (text: string) => text.replace(/\s/g, ' ');

beforeEach(async () => {
  await i18n.changeLanguage('en');
});
afterAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('formatBytes', () => {
  it.each([
    [null, DASH],
    [undefined, DASH],
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10188, '9.9 KB'],
    // Just below 10 KB the value is still under 10 when the decimal is chosen,
    // so it rounds up to "10.0 KB" rather than "10 KB".
    [10189, '10.0 KB'],
    [10240, '10 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('%s bytes → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatRelative', () => {
  const now = Date.UTC(2025, 5, 15, 12, 0, 0);
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    ['en', 0, 'now'],
    ['en', 30, '30 seconds ago'],
    ['en', 59.4, '59 seconds ago'],
    ['en', 59.5, '1 minute ago'],
    ['en', 90, '2 minutes ago'],
    ['en', -90, 'in 2 minutes'],
    ['en', 150, '3 minutes ago'],
    ['en', 5400, '2 hours ago'],
    ['en', 36 * 3600, '2 days ago'],
    ['en', 24 * 3600, 'yesterday'],
    ['zh-CN', 90, '2分钟前'],
    ['zh-CN', 36 * 3600, '前天'],
  ])('%s, %s s ago → %s', async (lang, seconds, text) => {
    await i18n.changeLanguage(lang);
    expect(formatRelative(ago(seconds), now)).toBe(text);
  });

  it.each([[null], [undefined], [''], ['not a date']])('%s → dash', (ts) => {
    expect(formatRelative(ts, now)).toBe(DASH);
  });
});

describe('formatDuration', () => {
  const start = '2025-06-15T12:00:00.000Z';
  const plus = (seconds: number) => new Date(Date.parse(start) + seconds * 1000).toISOString();

  it.each([
    [0, '0s'],
    [59.4, '59s'],
    [59.5, '1m 0s'],
    [187, '3m 7s'],
    [2 * 3600 + 5 * 60 + 9, '2h 5m'],
    [50 * 3600, '50h 0m'],
    [-30, '0s'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatDuration(start, plus(seconds))).toBe(text);
  });

  it('runs to now without an end', () => {
    expect(formatDuration(start, null, Date.parse(start) + 61_000)).toBe('1m 1s');
  });

  it.each([[null], [''], ['garbage']])('start %s → dash', (ts) => {
    expect(formatDuration(ts, plus(10))).toBe(DASH);
  });
});

describe('dates and clock in the interface language', () => {
  const ts = '2025-01-02T14:03:04.000Z';

  it.each([
    ['en', 'Jan 2, 2025, 2:03 PM', '1/2/25, 2:03 PM', 'Jan 2, 2025', '02:03:04 PM'],
    ['zh-CN', '2025年1月2日 14:03', '2025/1/2 14:03', '2025年1月2日', '14:03:04'],
  ])('%s', async (lang, dateTime, shortDateTime, date, clock) => {
    await i18n.changeLanguage(lang);
    expect(plain(formatDateTime(ts))).toBe(dateTime);
    expect(plain(formatDateTime(ts, 'short'))).toBe(shortDateTime);
    expect(formatDate(ts)).toBe(date);
    expect(plain(formatClock(ts))).toBe(clock);
  });

  it.each([[null], [''], ['2025-13-45T99:00:00Z']])('%s gives the dash instead of throwing', (ts) => {
    expect(formatDateTime(ts)).toBe(DASH);
    expect(formatDate(ts)).toBe(DASH);
    expect(formatClock(ts)).toBe(DASH);
  });

  it('reads microsecond timestamps with an offset as the backend writes them', () => {
    expect(plain(formatDateTime('2025-01-02T15:03:04.123456+01:00'))).toBe('Jan 2, 2025, 2:03 PM');
  });
});

describe('effortLabel', () => {
  it.each([
    ['en', 'xhigh', undefined, 'Extra high'],
    ['zh-CN', 'xhigh', undefined, '超高'],
    ['en', 'turbo', 'Turbo mode', 'Turbo mode'],
    ['en', 'turbo', undefined, 'turbo'],
    // Not texts: an empty id and a prototype member never resolve to anything but themselves.
    ['en', '', 'Engine default', 'Engine default'],
    ['en', 'constructor', undefined, 'constructor'],
  ])('%s %s (fallback %s) → %s', async (lang, id, fallback, text) => {
    await i18n.changeLanguage(lang);
    expect(effortLabel(id, fallback)).toBe(text);
  });
});

describe('storageSafeName', () => {
  it.each([
    ['报告 final(1).PDF', 'final_1.PDF'],
    ['图纸.dxf', 'file.dxf'],
    ['.bashrc', 'bashrc'],
    ['__init__.py', 'init.py'],
    ['my file.tar.gz', 'my_file.tar.gz'],
    ['x.压缩', 'x.'],
    ['ＡＢＣ１２３.ｔｘｔ', 'ABC123.txt'],
    ['../../etc/passwd', 'file.etcpasswd'],
    ['a/b\\c.md', 'a_b_c.md'],
    ['noextension', 'noextension'],
    ['', 'file'],
    [`${'a'.repeat(200)}.${'b'.repeat(30)}`, `${'a'.repeat(120)}.${'b'.repeat(19)}`],
  ])('%s → %s', (name, safe) => {
    expect(storageSafeName(name)).toBe(safe);
  });
});

describe('markdownSnippet', () => {
  it.each([
    ['# Title\n\n- one\n- two\n\nSee [the docs](https://example.com).', 'Title one two See the docs.'],
    ['```js\nconst x = 1;\n```\nAfter the code', 'After the code'],
    ['![diagram](a.png) caption', 'caption'],
    ['> quoted **bold** and _em_ and `code` and ~~gone~~', 'quoted bold and em and code and gone'],
    ['1. first\n2. second', 'first second'],
    ['    # not a heading (four spaces)', '# not a heading (four spaces)'],
    ['#hashtag stays', '#hashtag stays'],
  ])('%j → %j', (text, snippet) => {
    expect(markdownSnippet(text)).toBe(snippet);
  });

  it('keeps a text of exactly the maximum and cuts a longer one with an ellipsis', () => {
    const exact = 'x'.repeat(120);
    expect(markdownSnippet(exact)).toBe(exact);
    expect(markdownSnippet(`${'word '.repeat(30)}`, 12)).toBe('word word wo…');
    expect(markdownSnippet('abc def', 4)).toBe('abc…');
  });

  it('never cuts an emoji in half', () => {
    const text = `${'a'.repeat(9)}😀tail`;
    expect(markdownSnippet(text, 10)).toBe(`${'a'.repeat(9)}…`);
    expect(markdownSnippet(text, 11)).toBe(`${'a'.repeat(9)}😀…`);
  });
});

describe('cutText', () => {
  it.each([
    ['short', 10, 'short'],
    ['abcdef', 3, 'abc'],
    ['ab😀cd', 3, 'ab'],
    ['ab😀cd', 4, 'ab😀'],
    ['😀', 1, ''],
    ['abc', 0, ''],
  ])('%s cut to %s → %s', (text, max, cut) => {
    expect(cutText(text, max)).toBe(cut);
  });
});

describe('errorMessage', () => {
  it.each([
    [new Error('boom'), 'boom'],
    [{ message: 'JWT expired', code: 'PGRST301', details: null, hint: null }, 'JWT expired'],
    [{ message: 404 }, '404'],
    ['plain text', 'plain text'],
    [null, 'null'],
    [undefined, 'undefined'],
    [42, '42'],
  ])('%o → %s', (thrown, text) => {
    expect(errorMessage(thrown)).toBe(text);
  });
});
