// Number formats are slow to make (the first one of a page loads the locale's data) and
// the info line is written on every render of the viewer: each is made once.
const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string | undefined, options: Intl.NumberFormatOptions, key: string): Intl.NumberFormat {
  const id = `${locale ?? ''}|${key}`;
  let format = formats.get(id);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    formats.set(id, format);
  }
  return format;
}

/** The model's extents as the info line writes them: at most two fraction digits, joined by " × ", then " mm". */
export function formatStepSize(size: { x: number; y: number; z: number }, locale?: string): string {
  const format = numberFormat(locale, { maximumFractionDigits: 2 }, 'size');
  return `${[size.x, size.y, size.z].map((v) => format.format(v)).join(' × ')} mm`;
}

export function formatCount(n: number, locale?: string): string {
  return numberFormat(locale, {}, 'count').format(n);
}
