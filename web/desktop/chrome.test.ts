import { describe, expect, it } from 'vitest';
import { BRIDGE_GLOBAL } from './bridge';
import { chromeFor, detectDesktop } from './chrome';

describe('desktop detection', () => {
  it.each([
    [undefined, false],
    [{}, false],
    [{ [BRIDGE_GLOBAL]: null }, false],
    [{ [BRIDGE_GLOBAL]: {} }, true],
    [{ __SOME_OTHER_BRIDGE__: {} }, false],
  ])('%o → %s', (win, desktop) => {
    expect(detectDesktop(win)).toBe(desktop);
  });
});

describe('window chrome', () => {
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15';
  it.each([
    [false, linux, 'browser'],
    [false, mac, 'browser'],
    [true, linux, 'frameless'],
    [true, mac, 'overlay'],
    [true, 'something (Mac OS X)', 'overlay'],
    [true, 'macintosh lower case', 'frameless'],
  ])('desktop %s, %s → %s', (desktop, userAgent, chrome) => {
    expect(chromeFor(desktop, userAgent)).toBe(chrome);
  });
});
