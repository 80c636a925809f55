// Small pure formatters shared by every screen. Those that depend on the
// language read the interface language at each call, so a language switch
// changes their output on the next render.
import { DEFAULT_LANGUAGE, hasText, i18n } from './index';

/** Stands for a missing value. */
export const DASH = '—';

type Timestamp = string | number | Date | null | undefined;

function language(): string {
  return i18n.language || DEFAULT_LANGUAGE;
}

/** The furthest instant from the epoch a date can hold (and a date formatter can show), in milliseconds. */
const MAX_INSTANT_MS = 8.64e15;

/** Milliseconds of a timestamp, or null when it is empty or not a valid instant. */
function instant(ts: Timestamp): number | null {
  if (ts === null || ts === undefined || ts === '') return null;
  const ms = ts instanceof Date ? ts.getTime() : typeof ts === 'number' ? ts : Date.parse(ts);
  return Number.isFinite(ms) && Math.abs(ms) <= MAX_INSTANT_MS ? ms : null;
}

// Intl formatters are costly to build and screens format many rows per render.
const formatterCache = new Map<string, Intl.DateTimeFormat | Intl.RelativeTimeFormat>();

function dateFormatter(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const lang = language();
  const key = `d|${lang}|${JSON.stringify(options)}`;
  let formatter = formatterCache.get(key) as Intl.DateTimeFormat | undefined;
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(lang, options);
    formatterCache.set(key, formatter);
  }
  return formatter;
}

function relativeFormatter(): Intl.RelativeTimeFormat {
  const lang = language();
  const key = `r|${lang}`;
  let formatter = formatterCache.get(key) as Intl.RelativeTimeFormat | undefined;
  if (!formatter) {
    formatter = new Intl.RelativeTimeFormat(lang, { numeric: 'auto' });
    formatterCache.set(key, formatter);
  }
  return formatter;
}

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** Size by 1024: bytes below 1 KB, one decimal below 10 of a unit, whole numbers above. */
export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return DASH;
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // The unit is chosen before rounding: 1048575 bytes read "1024 KB".
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${SIZE_UNITS[unit]}`;
}

export type DateStyle = 'full' | 'long' | 'medium' | 'short';

export function formatDateTime(ts: Timestamp, dateStyle: DateStyle = 'medium'): string {
  const ms = instant(ts);
  if (ms === null) return DASH;
  return dateFormatter({ dateStyle, timeStyle: 'short' }).format(ms);
}

/**
 * Builds the formatters the job lists use, for the current language, ahead of
 * their first rows. A page's first date formatter loads the calendar and time
 * zone data, which takes tens of milliseconds: done while the page waits for
 * its data, not after the data arrived.
 */
export function prepareListFormatters(): void {
  dateFormatter({ dateStyle: 'medium', timeStyle: 'short' });
  relativeFormatter();
}

export function formatDate(ts: Timestamp): string {
  const ms = instant(ts);
  if (ms === null) return DASH;
  return dateFormatter({ dateStyle: 'medium' }).format(ms);
}

/** Time of day with seconds, each part two digits. */
export function formatClock(ts: Timestamp): string {
  const ms = instant(ts);
  if (ms === null) return DASH;
  return dateFormatter({ hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(ms);
}

/** Rounds to the nearest integer, halves away from zero, so 90 s ago is "2 minutes ago" like 90 s ahead. */
export function roundHalfAway(x: number): number {
  const rounded = Math.sign(x) * Math.round(Math.abs(x));
  return rounded === 0 ? 0 : rounded; // no "-0"
}

export function formatRelative(ts: Timestamp, nowMs: number = Date.now()): string {
  const ms = instant(ts);
  if (ms === null) return DASH;
  const s = roundHalfAway((ms - nowMs) / 1000);
  const abs = Math.abs(s);
  const rtf = relativeFormatter();
  if (abs < 60) return rtf.format(s, 'second');
  if (abs < 3600) return rtf.format(roundHalfAway(s / 60), 'minute');
  if (abs < 86400) return rtf.format(roundHalfAway(s / 3600), 'hour');
  return rtf.format(roundHalfAway(s / 86400), 'day');
}

/** Elapsed time as "2h 5m", "3m 7s" or "0s"; hours never roll into days. */
export function formatDuration(start: Timestamp, end?: Timestamp, nowMs: number = Date.now()): string {
  const from = instant(start);
  if (from === null) return DASH;
  const hasEnd = end !== null && end !== undefined && end !== '';
  const to = hasEnd ? instant(end) : nowMs;
  if (to === null) return DASH;
  const t = Math.max(0, Math.round((to - from) / 1000));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

/** The translated name of an effort level, else the engine's own label, else the id. */
export function effortLabel(id: string, fallback?: string | null): string {
  const key = `effort.${id}`;
  if (hasText(key)) return i18n.t(key);
  return fallback ? fallback : id;
}

/**
 * The object-name part of a storage path made from a file name: ASCII letters,
 * digits and a few separators only, so the path is valid on every store and
 * never climbs out of its folder.
 */
export function storageSafeName(name: string): string {
  const normal = name.normalize('NFKC');
  const dot = normal.lastIndexOf('.');
  let base = normal;
  let extension = '';
  if (dot > 0) {
    extension = normal.slice(dot).replace(/[^A-Za-z0-9.]/g, '').slice(0, 20);
    base = normal.slice(0, dot);
  }
  base = base
    .replace(/[^A-Za-z0-9._-]+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^[_.]+/, '')
    .replace(/_+$/, '');
  if (base === '') base = 'file';
  return base.slice(0, 120) + extension;
}

/**
 * The first `max` UTF-16 units of a text, one fewer when the cut would split a
 * surrogate pair (an emoji or a rare CJK character stays whole or goes).
 */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = Math.max(0, max);
  const before = text.charCodeAt(end - 1);
  const after = text.charCodeAt(end);
  if (end > 0 && before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff) end -= 1;
  return text.slice(0, end);
}

/** One line of plain words from a Markdown text, cut to `max` with an ellipsis. */
export function markdownSnippet(text: string, max = 120): string {
  const plain = text
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^[ \t]{0,3}(?:#{1,6}[ \t]+|>[ \t]?|[-*+][ \t]+|\d+\.[ \t]+)/gm, '')
    .replace(/\*\*|__|~~|`|\*|_/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (plain.length <= max) return plain;
  return `${cutText(plain, max).trimEnd()}…`;
}

/** The text of anything thrown: an error's message, a backend error object's message, else its text form. */
export function errorMessage(x: unknown): string {
  if (x instanceof Error) return x.message;
  if (typeof x === 'object' && x !== null && 'message' in x) {
    return String((x as { message: unknown }).message);
  }
  return String(x);
}
