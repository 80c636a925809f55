import { describe, expect, it } from 'vitest';
import { rangesFrom } from './unicodeRanges';

describe('rangesFrom', () => {
  it.each([
    ['all below', 'U+20-22, U+27-2a, U+41', ''],
    ['all above', 'U+3000-303F, U+FF0C', 'U+3000-303F,U+FF0C'],
    ['a range across the start is cut there', 'U+2E70-2E90', 'U+2E80-2E90'],
    ['wildcards', 'U+4E??, U+2E??', 'U+4E00-4EFF,U+2E80-2EFF'],
    ['a single point at the start', 'U+2E80', 'U+2E80'],
    ['mixed, lower case', 'u+21, U+2f00-2fd5, U+5e', 'U+2F00-2FD5'],
  ])('%s', (_label, value, expected) => {
    expect(rangesFrom(value, 0x2e80)).toBe(expected);
  });
});
