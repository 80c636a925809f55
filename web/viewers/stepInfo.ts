/** The model's extents as the info line writes them: at most two fraction digits, joined by " × ", then " mm". */
export function formatStepSize(size: { x: number; y: number; z: number }, locale?: string): string {
  const format = new Intl.NumberFormat(locale, { maximumFractionDigits: 2 });
  return `${[size.x, size.y, size.z].map((v) => format.format(v)).join(' × ')} mm`;
}

export function formatCount(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(n);
}
