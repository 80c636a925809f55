// Unicode ranges of @font-face rules, for the build's font handling.

/** One part of a unicode-range value (U+41, U+20-7E, U+4E??) as its first and last code point. */
function bounds(part: string): [number, number] {
  const text = part.trim().replace(/^U\+/i, '');
  if (text.includes('?')) return [parseInt(text.replace(/\?/g, '0'), 16), parseInt(text.replace(/\?/g, 'F'), 16)];
  const [lo, hi = lo] = text.split('-');
  return [parseInt(lo, 16), parseInt(hi, 16)];
}

/** The parts of a unicode-range value at or above a code point (an empty string when none is). */
export function rangesFrom(value: string, from: number): string {
  const hex = (n: number) => `U+${n.toString(16).toUpperCase()}`;
  return value
    .split(',')
    .flatMap((part) => {
      const [lo, hi] = bounds(part);
      if (hi < from) return [];
      const start = Math.max(lo, from);
      return [start === hi ? hex(start) : `${hex(start)}-${hi.toString(16).toUpperCase()}`];
    })
    .join(',');
}
