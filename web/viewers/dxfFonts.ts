// Which fonts a drawing's text needs: the four Noto Sans base fonts always,
// then the Noto Sans SC subsets that hold the drawing's other characters, in
// the order they are first needed. The font packages' own style sheets give
// the ranges; their WOFF files are served with the web client.
import notoSansCss from '@fontsource/noto-sans/400.css?raw';
import notoSansScCss from '@fontsource/noto-sans-sc/400.css?raw';
import latinUrl from '@fontsource/noto-sans/files/noto-sans-latin-400-normal.woff?url';
import latinExtUrl from '@fontsource/noto-sans/files/noto-sans-latin-ext-400-normal.woff?url';
import greekUrl from '@fontsource/noto-sans/files/noto-sans-greek-400-normal.woff?url';
import cyrillicUrl from '@fontsource/noto-sans/files/noto-sans-cyrillic-400-normal.woff?url';

export type Ranges = Array<[number, number]>;

/** The Noto Sans style sheet (weight 400) as the package ships it. */
export const NOTO_SANS_CSS: string = notoSansCss;
/** The Noto Sans SC style sheet (weight 400) as the package ships it. */
export const NOTO_SANS_SC_CSS: string = notoSansScCss;

/** Addresses are handed to a worker, which would read relative ones against its own script. */
function absolute(url: string): string {
  const base = typeof document !== 'undefined' ? document.baseURI : 'http://localhost/';
  return new URL(url, base).href;
}

export const BASE_FONT_SUBSETS = ['latin', 'latin-ext', 'greek', 'cyrillic'] as const;
/** Always at the head of the font list, in this order. */
export const BASE_FONT_URLS: readonly string[] = [latinUrl, latinExtUrl, greekUrl, cyrillicUrl].map(absolute);

/**
 * The SC package's WOFF files (file name → served address). The three smallest
 * come inlined as `data:` addresses by the build's asset inlining.
 */
const SC_FILES = import.meta.glob<string>('../node_modules/@fontsource/noto-sans-sc/files/noto-sans-sc-*-400-normal.woff', {
  query: '?url',
  import: 'default',
  eager: true,
});

let scFontFiles: Map<string, string> | null = null;
export function scFontTable(): Map<string, string> {
  scFontFiles ??= new Map(
    Object.entries(SC_FILES).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), absolute(url)]),
  );
  return scFontFiles;
}

/** Hexadecimal code points and ranges (`U+4E00-4E2F, U+3000`) → [first, last] pairs. */
export function parseUnicodeRanges(text: string): Ranges {
  const out: Ranges = [];
  for (const raw of text.split(',')) {
    const item = raw.trim().replace(/^u\+/i, '');
    if (!item) continue;
    const [first, last] = item.split('-');
    const a = parseInt(first, 16);
    const b = last === undefined ? a : parseInt(last, 16);
    if (Number.isFinite(a) && Number.isFinite(b)) out.push([a, b]);
  }
  return out;
}

export function inRanges(code: number, ranges: Ranges): boolean {
  return ranges.some(([a, b]) => code >= a && code <= b);
}

interface FontRule {
  /** The rule's WOFF file name, e.g. noto-sans-sc-119-400-normal.woff. */
  woff: string;
  ranges: Ranges;
}

/** The @font-face rules of a style sheet: each one's WOFF file name and unicode ranges. */
export function parseFontRules(css: string): FontRule[] {
  const rules: FontRule[] = [];
  for (const [body] of css.matchAll(/@font-face\s*\{[^}]*\}/g)) {
    const woff = /url\(\.\/files\/([^)]+\.woff)\)/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;}]+)/.exec(body)?.[1];
    rules.push({ woff: woff ?? '', ranges: range ? parseUnicodeRanges(range) : [] });
  }
  return rules;
}

let baseRanges: Ranges | null = null;
/** Whether one of the four base fonts' subsets holds the code point. */
export function isInBaseFonts(code: number): boolean {
  baseRanges ??= parseFontRules(NOTO_SANS_CSS)
    .filter((rule) => (BASE_FONT_SUBSETS as readonly string[]).includes(/^noto-sans-(.+)-400-normal\.woff$/.exec(rule.woff)?.[1] ?? ''))
    .flatMap((rule) => rule.ranges);
  return inRanges(code, baseRanges);
}

let cjkSubsets: Array<{ url: string; ranges: Ranges }> | null = null;
/** The SC subsets in style-sheet order, each with its served address and ranges. */
export function cjkFontSubsets(): Array<{ url: string; ranges: Ranges }> {
  if (!cjkSubsets) {
    const table = scFontTable();
    cjkSubsets = parseFontRules(NOTO_SANS_SC_CSS)
      .map((rule) => ({ url: table.get(rule.woff) ?? '', ranges: rule.ranges }))
      .filter((subset) => subset.url && subset.ranges.length > 0);
  }
  return cjkSubsets;
}

/** DXF control codes for the degree, plus-minus and diameter signs. */
export const DXF_SPECIAL_CHARS: Readonly<Record<string, string>> = { d: '°', p: '±', c: '∅' };

/** The font list for a drawing's text: the base fonts, then each SC subset the text needs, once. */
export function pickDxfFonts(text: string): string[] {
  const plain = text.replace(/%%([dpc])/gi, (_m, code: string) => DXF_SPECIAL_CHARS[code.toLowerCase()]);
  const seen = new Set<number>();
  const picked: string[] = [];
  for (const ch of plain) {
    const code = ch.codePointAt(0)!;
    if (code < 32 || seen.has(code)) continue;
    seen.add(code);
    if (isInBaseFonts(code)) continue;
    const subset = cjkFontSubsets().find((s) => inRanges(code, s.ranges));
    if (subset && !picked.includes(subset.url)) picked.push(subset.url);
  }
  return [...BASE_FONT_URLS, ...picked];
}

/** The colour behind the drawing: the container's computed background, else a dark default. */
export function viewerClearColor(element: Element): number {
  const value = getComputedStyle(element).backgroundColor;
  const match = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*[,)]/.exec(value ?? '');
  if (!match) return 0x101820;
  const [r, g, b] = [match[1], match[2], match[3]].map((v) => Math.min(255, Number(v)));
  return (r << 16) | (g << 8) | b;
}
