import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BASE_FONT_URLS,
  cjkFontSubsets,
  inRanges,
  isInBaseFonts,
  NOTO_SANS_CSS,
  NOTO_SANS_SC_CSS,
  parseFontRules,
  parseUnicodeRanges,
  pickDxfFonts,
  scFontTable,
  viewerClearColor,
} from './dxfFonts';

/** The SC subset a picked address is for: "119" for …/noto-sans-sc-119-400-normal.woff. */
const subset = (url: string) => /noto-sans-sc-([\w-]+)-400-normal/.exec(url)?.[1];

describe('the font packages', () => {
  it('carries both style sheets as shipped: 8 Noto Sans rules, 101 Noto Sans SC rules of 9068 ranges', () => {
    expect(parseFontRules(NOTO_SANS_CSS)).toHaveLength(8);
    const sc = parseFontRules(NOTO_SANS_SC_CSS);
    expect(sc).toHaveLength(101);
    expect(sc.reduce((n, rule) => n + rule.ranges.length, 0)).toBe(9068);
    expect(sc.slice(0, 4).map((r) => r.woff)).toEqual([4, 5, 6, 21].map((n) => `noto-sans-sc-${n}-400-normal.woff`));
    expect(sc.slice(-4).map((r) => subset(r.woff))).toEqual(['cyrillic', 'vietnamese', 'latin-ext', 'latin']);
  });

  it('serves every SC WOFF file, the chinese-simplified one too, and every rule finds its file', () => {
    const table = scFontTable();
    expect(table.size).toBe(102);
    expect(table.has('noto-sans-sc-chinese-simplified-400-normal.woff')).toBe(true);
    expect(cjkFontSubsets()).toHaveLength(101);
    expect(cjkFontSubsets().some((s) => s.url.includes('chinese-simplified'))).toBe(false);
  });

  it('heads the list with the four base fonts', () => {
    expect(BASE_FONT_URLS.map((u) => /noto-sans-([\w-]+)-400-normal\.woff/.exec(u)?.[1])).toEqual([
      'latin',
      'latin-ext',
      'greek',
      'cyrillic',
    ]);
    for (const url of BASE_FONT_URLS) expect(() => new URL(url)).not.toThrow();
  });
});

describe('pickDxfFonts', () => {
  it.each([
    ['plain ASCII', 'LINE 1 ABC xyz 0-9 ~'],
    ['accented Latin', 'é ü ñ Ø ß ł'],
    ['Greek', 'αβγ Ω'],
    ['Russian', 'Привет жизнь'],
    ['degree and plus-minus codes', '90%%d %%p0.1 %%D %%P'],
    ['control characters', 'a\nb\tc\r'],
    ['nothing', ''],
  ])('%s needs only the base fonts', (_name, text) => {
    expect(pickDxfFonts(text)).toEqual(BASE_FONT_URLS);
  });

  it.each([
    ['中 then 文', '中文', ['119', '118']],
    ['文 then 中', '文中', ['118', '119']],
    ['a second 中 adds nothing', '中中文中', ['119', '118']],
    ['∅ written %%c', '%%c50', ['90']],
    ['∅ written %%C', '%%C50', ['90']],
    ['Armenian (an inlined font)', 'Ա', ['97']],
    ['an emoji of subset 4', '🌂', ['4']],
    ['a character no font has', '😀', []],
    ['a code point outside every range', String.fromCodePoint(0x4e2d5), []],
  ])('%s', (_name, text, subsets) => {
    const fonts = pickDxfFonts(text);
    expect(fonts.slice(0, 4)).toEqual(BASE_FONT_URLS);
    expect(fonts.slice(4).map(subset)).toEqual(subsets);
  });
});

describe('ranges', () => {
  it.each([
    ['U+0000-00FF', [[0, 0xff]]],
    ['U+4E2D', [[0x4e2d, 0x4e2d]]],
    ['u+1f1e9-1f1f5, U+1F21A,U+0131', [[0x1f1e9, 0x1f1f5], [0x1f21a, 0x1f21a], [0x131, 0x131]]],
    [' U+20AC , ', [[0x20ac, 0x20ac]]],
  ])('%s parses to %j', (text, ranges) => {
    expect(parseUnicodeRanges(text)).toEqual(ranges);
  });

  it.each([
    [0x41, true],
    [0xff, true],
    [0x100, false],
    [0x4e2d, true],
    [0x4e2e, false],
  ])('%i in U+0000-00FF,U+4E2D is %s', (code, inside) => {
    expect(inRanges(code, parseUnicodeRanges('U+0000-00FF,U+4E2D'))).toBe(inside);
  });

  it.each([
    [0x41, true], // latin
    [0x141, true], // latin-ext Ł
    [0x3a9, true], // greek Ω
    [0x416, true], // cyrillic Ж
    [0x1f08, false], // greek-ext only
    [0x0905, false], // devanagari only
    [0x4e2d, false],
  ])('code point %i in the base fonts: %s', (code, inside) => {
    expect(isInBaseFonts(code)).toBe(inside);
  });
});

describe('viewerClearColor', () => {
  afterEach(() => vi.unstubAllGlobals());
  const element = {} as Element;
  it.each([
    ['rgb(30, 40, 50)', 0x1e2832],
    ['rgba(30, 40, 50, 0.5)', 0x1e2832],
    ['rgb(255,255,255)', 0xffffff],
    ['transparent', 0x101820],
    ['', 0x101820],
    ['color(srgb 0.1 0.2 0.3)', 0x101820],
  ])('%s gives %i', (value, color) => {
    vi.stubGlobal('getComputedStyle', () => ({ backgroundColor: value }));
    expect(viewerClearColor(element)).toBe(color);
  });
});
