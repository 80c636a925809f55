// Reading archives in memory: listing their files and extracting one of them,
// each time in a fresh worker of the archive library, from a copy of the bytes.
//
// The listing is read from the worker as a flat list of raw entries. Entry
// names are data: they never become object keys or paths on this side, so an
// entry named `__proto__/x` or `../../x` is just a row with that text.
import { Archive } from 'libarchive.js';
import type { TFunction } from 'i18next';
import { errorMessage, formatBytes } from '../i18n/format';
import { watchingWorker } from './archiveLibrary';

export const ARCHIVE_EXTENSIONS = ['.zip', '.7z', '.rar', '.tar', '.tar.gz', '.tgz', '.tar.bz2', '.tbz2', '.tar.xz', '.txz'] as const;
/** The most files an archive may hold to be listed. */
export const MAX_ARCHIVE_ENTRIES = 10_000;
/** The largest archive entry extracted for a viewer (200 MiB). */
export const MAX_VIEWER_FILE_BYTES = 209_715_200;
/**
 * The largest Markdown document shown (4 MiB): its text becomes one element tree in
 * the page, and far larger files freeze the page and end the tab. Larger ones are
 * refused before they are decoded, and from an archive before they are extracted.
 */
export const MAX_MARKDOWN_BYTES = 4_194_304;

export type ViewerKind = 'step' | 'dxf' | 'markdown';
export type ArchiveErrorCode = 'encrypted' | 'tooMany' | 'tooLarge' | 'notFound' | 'unreadable';

export class ArchiveError extends Error {
  constructor(
    readonly code: ArchiveErrorCode,
    options?: ErrorOptions,
  ) {
    super(code, options);
    this.name = 'ArchiveError';
  }
}

/** One file of an archive as listed: its full path inside the archive and its size. */
export interface ArchiveEntry {
  path: string;
  size: number;
}

export function isArchiveName(name: string): boolean {
  const lower = name.toLowerCase();
  return ARCHIVE_EXTENSIONS.some((ext) => lower.endsWith(ext));
}

/** Which viewer shows a file, by its name (or an entry's full path) alone. */
export function viewerKind(name: string): ViewerKind | null {
  const lower = name.toLowerCase();
  if (lower.endsWith('.step') || lower.endsWith('.stp')) return 'step';
  if (lower.endsWith('.dxf')) return 'dxf';
  if (lower.endsWith('.md') || lower.endsWith('.markdown')) return 'markdown';
  return null;
}

/** The most bytes the viewer of this kind shows; a stored file of another kind is shown whatever its size. */
export function viewerByteLimit(kind: ViewerKind | null): number {
  return kind === 'markdown' ? MAX_MARKDOWN_BYTES : Infinity;
}

/** The bytes of a file named so are too many for its viewer. */
export function isTooLargeToView(name: string, size: number): boolean {
  return size > viewerByteLimit(viewerKind(name));
}

/** The largest entry of this path that is extracted for its viewer. */
function entryByteLimit(path: string): number {
  return Math.min(MAX_VIEWER_FILE_BYTES, viewerByteLimit(viewerKind(path)));
}

/** An entry gets a view button: a viewer knows it and it is small enough to extract and show. */
export function isViewableEntry(entry: ArchiveEntry): boolean {
  return viewerKind(entry.path) !== null && entry.size <= entryByteLimit(entry.path);
}

/** The folder part and the size of an entry's meta line: "docs/a · 10 B", or just the size at the top level. */
export function entryMeta(entry: ArchiveEntry): string {
  const slash = entry.path.lastIndexOf('/');
  const folder = slash > 0 ? `${entry.path.slice(0, slash)} · ` : '';
  return folder + formatBytes(entry.size);
}

export function archiveSummary(entries: readonly ArchiveEntry[]): { count: number; viewable: number } {
  return { count: entries.length, viewable: entries.filter(isViewableEntry).length };
}

export function describeViewerError(t: TFunction, error: unknown): string {
  return error instanceof ArchiveError ? t(`archive.${error.code}`) : errorMessage(error);
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });
const gbk = new TextDecoder('gbk');

/** Markdown bytes as text: UTF-8 (a byte-order mark dropped), else GBK. Never fails. */
export function decodeMarkdownText(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return gbk.decode(bytes);
  }
}

/** A raw entry as the library's worker lists it. */
export interface RawEntry {
  path: string;
  size: number;
  type: string;
}

/**
 * The files of a raw listing, sorted by path in the runtime's locale order.
 * Folders and other non-files are left out; a path listed twice keeps its first
 * occurrence (the one extraction finds).
 */
export function entriesFromListing(raw: readonly RawEntry[]): ArchiveEntry[] {
  const seen = new Set<string>();
  const entries: ArchiveEntry[] = [];
  for (const item of raw) {
    if (item.type !== 'FILE' || typeof item.path !== 'string' || seen.has(item.path)) continue;
    seen.add(item.path);
    entries.push({ path: item.path, size: Number(item.size) || 0 });
  }
  if (entries.length > MAX_ARCHIVE_ENTRIES) throw new ArchiveError('tooMany');
  return entries.sort((a, b) => a.path.localeCompare(b.path));
}

/** The worker-side calls of an open archive. */
export interface ArchiveClient {
  listFiles(): Promise<RawEntry[]>;
  extractSingleFile(path: string): Promise<{ fileData?: Uint8Array } | undefined>;
}

/** Raised when the archive worker fails to start (its script or its WebAssembly could not load). */
export const WORKER_FAILED = 'The archive worker failed to start';

/**
 * What a failure inside an open archive is shown as. Our own refusals and a
 * worker that did not start stay as they are; anything the library raised
 * (damaged data, a format it cannot read, a fault inside its WebAssembly) is
 * `unreadable`, its cause logged for whoever looks into it: the library's own
 * words mean nothing to a user.
 */
export function unreadableUnlessOurs(error: unknown, name: string): unknown {
  if (error instanceof ArchiveError || (error instanceof Error && error.message === WORKER_FAILED)) return error;
  console.warn(`[corvane] archive ${JSON.stringify(name)} cannot be read:`, error);
  return new ArchiveError('unreadable', { cause: error });
}

/**
 * Opens an archive from its bytes in a new worker, refuses encrypted ones, runs
 * `work` on it, and always closes it (which ends the worker). The bytes are
 * copied into a new file; the caller's buffer is never handed over.
 */
export async function withArchive<T>(bytes: ArrayBuffer, name: string, work: (archive: ArchiveClient) => Promise<T>): Promise<T> {
  const file = new File([bytes], name);
  let worker: Worker | null = null;
  let failed: (reason: Error) => void = () => {};
  const workerFailure = new Promise<never>((_, reject) => {
    failed = reject;
  });
  workerFailure.catch(() => undefined);
  const opening = watchingWorker(
    (w) => {
      worker = w;
      w.addEventListener('error', () => failed(new Error(WORKER_FAILED)));
    },
    () => Archive.open(file),
  );
  let reader: Awaited<typeof opening> | null = null;
  try {
    reader = await Promise.race([opening, workerFailure]);
    const encrypted = await Promise.race([reader.hasEncryptedData(), workerFailure]);
    if (encrypted === true) throw new ArchiveError('encrypted');
    const client = (reader as unknown as { client: ArchiveClient }).client;
    return await Promise.race([work(client), workerFailure]);
  } catch (error) {
    throw unreadableUnlessOurs(error, name);
  } finally {
    if (reader) await reader.close();
    else (worker as Worker | null)?.terminate();
  }
}

export function listArchiveEntries(bytes: ArrayBuffer, name: string): Promise<ArchiveEntry[]> {
  return withArchive(bytes, name, async (archive) => entriesFromListing(await archive.listFiles()));
}

/**
 * The entry's bytes. The library extracts an entry into a buffer of the size its header
 * states, which is the size listed: checking that size first bounds the extraction.
 */
export async function readArchiveEntry(bytes: ArrayBuffer, name: string, entry: ArchiveEntry): Promise<ArrayBuffer> {
  if (entry.size > entryByteLimit(entry.path)) throw new ArchiveError('tooLarge');
  return withArchive(bytes, name, async (archive) => {
    const found = await archive.extractSingleFile(entry.path);
    if (!found?.fileData) throw new ArchiveError('notFound');
    const data = found.fileData;
    return data.buffer.byteLength === data.byteLength ? (data.buffer as ArrayBuffer) : data.slice().buffer;
  });
}
