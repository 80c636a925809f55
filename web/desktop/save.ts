// Saving downloaded files and opening links.
//
// In a browser the bytes go to the browser's own download and links open in a
// new tab without an opener. (The desktop shell's branch, which writes into
// the downloads folder and falls back to a Save dialog, plugs in here later.)
import type { TFunction } from 'i18next';
import { showToast } from '@siemens/ix-react';

export interface SaveOptions {
  /** Folder to save into; null for the system downloads folder. */
  dir: string | null;
  /** Always ask where to save. */
  ask: boolean;
}

/** Longest file name (in UTF-8 bytes) that common file systems accept. */
export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();
const byteLength = (s: string) => utf8.encode(s).length;

/** Splits a file name at its extension: the last dot, unless it is the first character. */
function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

/** The longest prefix of `text` of at most `maxBytes` UTF-8 bytes that ends between two characters. */
function cutToBytes(text: string, maxBytes: number): string {
  let used = 0;
  let end = 0;
  for (const ch of text) {
    const size = byteLength(ch);
    if (used + size > maxBytes) break;
    used += size;
    end += ch.length;
  }
  return text.slice(0, end);
}

/**
 * Shortens a file name to what file systems accept, keeping its extension and
 * never splitting a character; a name that fits is returned unchanged.
 */
export function fitFileName(name: string, maxBytes: number = MAX_FILE_NAME_BYTES): string {
  if (byteLength(name) <= maxBytes) return name;
  const [base, ext] = splitExtension(name);
  const extBytes = byteLength(ext);
  if (ext && extBytes < maxBytes) {
    const cutBase = cutToBytes(base, maxBytes - extBytes).trimEnd();
    if (cutBase) return cutBase + ext;
  }
  return cutToBytes(name, maxBytes).trimEnd();
}

/**
 * A name that is safe as the last component of a path: the last piece after
 * any slash or backslash, control characters and `: * ? " < > |` replaced by
 * `_`, leading dots removed, trimmed, `download` when nothing is left, and cut
 * to 255 bytes (extension kept).
 */
export function sanitizeFileName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  const cleaned = last.replace(/[\u0000-\u001f:*?"<>|]/g, '_').replace(/^\.+/, '').trim();
  return cleaned ? fitFileName(cleaned) : 'download';
}

/** The file-system operations `uniquePath` needs (the shell's path and fs modules). */
export interface PathOps {
  join(folder: string, name: string): Promise<string>;
  exists(path: string): Promise<boolean>;
}

/**
 * The first path in `folder` that does not exist yet: the name itself, then
 * `base (2)ext`, `base (3)ext`, … (each still within the file-name limit).
 */
export async function uniquePath(folder: string, name: string, ops: PathOps): Promise<string> {
  const [base, ext] = splitExtension(name);
  for (let k = 1; ; k += 1) {
    const candidate = k === 1 ? name : fitNumbered(base, ` (${k})`, ext);
    const path = await ops.join(folder, candidate);
    if (!(await ops.exists(path))) return path;
  }
}

function fitNumbered(base: string, suffix: string, ext: string): string {
  const name = base + suffix + ext;
  if (byteLength(name) <= MAX_FILE_NAME_BYTES) return name;
  const room = MAX_FILE_NAME_BYTES - byteLength(suffix + ext);
  return room > 0 ? cutToBytes(base, room) + suffix + ext : fitFileName(name);
}

/** The system downloads folder; null in a browser, where the browser decides. */
export async function defaultDownloadDir(): Promise<string | null> {
  return null;
}

/** How long the object URL of a browser download stays valid after the click. */
export const REVOKE_AFTER_MS = 10_000;

/**
 * Saves bytes under a cleaned file name. In a browser: a download link is
 * clicked and the cleaned name is the answer (the options are not used there).
 */
export async function saveBlob(blob: Blob, name: string, _options: SaveOptions): Promise<string | null> {
  const cleaned = sanitizeFileName(name);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = cleaned;
  link.rel = 'noopener';
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  return cleaned;
}

/** The saved notice (a success toast); callers show it only for a non-empty save result. */
export function notifySaved(t: TFunction, path: string, message?: string): void {
  void showToast({ type: 'success', message: message ?? t('job.downloaded', { path }) });
}

/** Opens a link with the system's handler: in a browser a new tab without an opener. */
export async function openExternal(url: string): Promise<void> {
  window.open(url, '_blank', 'noopener,noreferrer');
}
