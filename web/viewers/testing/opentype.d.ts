// The little of opentype.js the font tests use.
declare module 'opentype.js' {
  export function parse(buffer: ArrayBuffer): { numGlyphs: number; charToGlyph(char: string): { index: number } };
}
