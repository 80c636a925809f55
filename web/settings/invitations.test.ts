// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  DAY_MS,
  INVITE_CODE_ALPHABET,
  generateInviteCode,
  invitationRow,
  invitationState,
  noteFromInput,
  writeClipboardText,
  type ClipboardHost,
  type InvitationState,
} from './invitations';
import { languageChoice } from './languageChoice';

const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const iso = (ms: number) => new Date(ms).toISOString();

describe('invitationState', () => {
  it.each<[string, { uses: number; max_uses: number; expires_at: string | null; revoked_at: string | null }, InvitationState]>([
    ['fresh', { uses: 0, max_uses: 1, expires_at: iso(NOW + 1), revoked_at: null }, 'active'],
    ['no expiry', { uses: 4, max_uses: 5, expires_at: null, revoked_at: null }, 'active'],
    ['used up', { uses: 3, max_uses: 3, expires_at: null, revoked_at: null }, 'used'],
    ['over-used', { uses: 4, max_uses: 3, expires_at: null, revoked_at: null }, 'used'],
    ['expires exactly now', { uses: 0, max_uses: 1, expires_at: iso(NOW), revoked_at: null }, 'expired'],
    ['used up and expired', { uses: 3, max_uses: 3, expires_at: iso(NOW - 1), revoked_at: null }, 'expired'],
    ['used up and revoked', { uses: 3, max_uses: 3, expires_at: null, revoked_at: iso(NOW - 5) }, 'revoked'],
    ['expired and revoked', { uses: 0, max_uses: 1, expires_at: iso(NOW - 1), revoked_at: iso(NOW - 5) }, 'revoked'],
  ])('%s', (_name, inv, expected) => {
    expect(invitationState(inv, NOW)).toBe(expected);
  });
});

describe('generateInviteCode', () => {
  it('maps each byte modulo 32 onto the alphabet', () => {
    const stub = (bytes: Uint8Array) => {
      bytes.set([0, 31, 32, 255, 1, 8, 13, 64, 95, 200]);
      return bytes;
    };
    expect(generateInviteCode(10, stub)).toBe('A9A9BJPA9J');
  });

  it('draws ten symbols from the alphabet by default', () => {
    const code = generateInviteCode();
    expect(code).toHaveLength(10);
    for (const ch of code) expect(INVITE_CODE_ALPHABET).toContain(ch);
    expect(INVITE_CODE_ALPHABET).toHaveLength(32);
    expect(INVITE_CODE_ALPHABET).not.toMatch(/[IO01]/);
  });
});

describe('invitationRow', () => {
  it.each<[string, { note: string; maxUses: number; validDays: number | null }, object]>([
    ['blank note is null, never is null', { note: '   ', maxUses: 1, validDays: null }, { note: null, max_uses: 1, expires_at: null }],
    ['trimmed note, 30 days', { note: '  for Bob ', maxUses: 5, validDays: 30 }, { note: 'for Bob', max_uses: 5, expires_at: iso(NOW + 30 * DAY_MS) }],
    ['7 days', { note: '', maxUses: 20, validDays: 7 }, { note: null, max_uses: 20, expires_at: iso(NOW + 7 * DAY_MS) }],
  ])('%s', (_name, input, expected) => {
    expect(invitationRow(input, 'CODE', NOW)).toEqual({ code: 'CODE', ...expected });
  });
});

describe('noteFromInput', () => {
  it.each<[unknown, string]>([
    ['x'.repeat(250), 'x'.repeat(200)],
    ['short', 'short'],
    [undefined, ''],
    [42, ''],
  ])('%j', (detail, expected) => {
    expect(noteFromInput(detail)).toBe(expected);
  });
});

describe('languageChoice', () => {
  it.each([
    ['zh-CN', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['en', 'en'],
    ['en-US', 'en'],
    ['de', 'en'],
    [undefined, 'en'],
  ])('%s -> %s', (lang, expected) => {
    expect(languageChoice(lang)).toBe(expected);
  });
});

describe('writeClipboardText', () => {
  const written: string[] = [];
  it.each<[string, ClipboardHost, RegExp | null]>([
    ['a working clipboard', { clipboard: { writeText: async (text) => void written.push(text) } }, null],
    ['no clipboard interface (a plain-http page)', {}, /clipboard is not available/],
    ['a clipboard without writeText', { clipboard: {} }, /clipboard is not available/],
    ['a refused write', { clipboard: { writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) } }, /permission denied/],
    [
      'a write that throws at once',
      {
        clipboard: {
          writeText: () => {
            throw new TypeError('Illegal invocation');
          },
        },
      },
      /Illegal invocation/,
    ],
  ])('%s', async (_name, host, failure) => {
    const writing = writeClipboardText('ABCDEFGH23', host);
    // Never throws where it is called: every outcome is the promise's.
    expect(writing).toBeInstanceOf(Promise);
    if (failure) await expect(writing).rejects.toThrow(failure);
    else {
      await expect(writing).resolves.toBeUndefined();
      expect(written).toEqual(['ABCDEFGH23']);
    }
  });
});
