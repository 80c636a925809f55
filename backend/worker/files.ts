// File names, object paths and types of the files a job reads and writes.

import { randomUUID } from 'node:crypto';

/** Largest file a job may hand in or produce: 50 MiB. */
export const MAX_FILE_BYTES = 50 * 1024 * 1024;

/**
 * The object-name form of a file name: NFKC, the extension cut to ASCII
 * letters, digits and dots (20 at most), the rest to ASCII letters, digits,
 * `.`, `_` and `-` with every other run made one `_` (120 at most).
 */
export function storageSafeName(name: string): string {
  const n = name.normalize('NFKC');
  const dot = n.lastIndexOf('.');
  const hasExt = dot > 0;
  const ext = hasExt ? n.slice(dot).replace(/[^A-Za-z0-9.]/g, '').slice(0, 20) : '';
  let base = hasExt ? n.slice(0, dot) : n;
  base = base
    .replace(/[^A-Za-z0-9._-]+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^[_.]+/, '')
    .replace(/_+$/, '');
  if (base === '') base = 'file';
  return base.slice(0, 120) + ext;
}

/** The last part of a name that may hold folders separated by `/` or `\`. */
export function baseName(name: string): string {
  const parts = name.split(/[\\/]/);
  return parts[parts.length - 1] || name;
}

/** Where an output is stored: `<job>/output/<uuid>-<safe name>`, the real extension last. */
export function outputObjectPath(jobId: string, name: string, uuid: string = randomUUID()): string {
  return `${jobId}/output/${uuid}-${storageSafeName(baseName(name))}`;
}

export function inputObjectPath(jobId: string, name: string, uuid: string = randomUUID()): string {
  return `${jobId}/input/${uuid}-${storageSafeName(baseName(name))}`;
}

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const INPUT_NAME = new RegExp(`^${UUID}-[A-Za-z0-9._-]{1,140}$`);

/**
 * Whether `path` is an input path of the job in exactly the form the clients
 * write (`<job id>/input/<uuid>-<safe name>`). Inputs are fetched with service
 * rights, so any other form (dot segments, `\`, `?`, `#`, `%`) is refused.
 */
export function isInputPath(jobId: string, path: string): boolean {
  const prefix = `${jobId}/input/`;
  return new RegExp(`^${UUID}$`).test(jobId) && path.startsWith(prefix) && INPUT_NAME.test(path.slice(prefix.length));
}

/** An object path for a URL: each `/`-separated segment percent-encoded. */
export function encodeObjectPath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}

const MIME_TYPES: Array<[string, string]> = [
  ['.step', 'model/step'],
  ['.stp', 'model/step'],
  ['.dxf', 'image/vnd.dxf'],
  ['.md', 'text/markdown; charset=utf-8'],
  ['.markdown', 'text/markdown; charset=utf-8'],
  ['.zip', 'application/zip'],
  ['.json', 'application/json'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.csv', 'text/csv; charset=utf-8'],
  ['.pdf', 'application/pdf'],
];

export function mimeType(name: string): string {
  const lower = name.toLowerCase();
  return MIME_TYPES.find(([ext]) => lower.endsWith(ext))?.[1] ?? 'application/octet-stream';
}

/** The file name without its last extension. */
export function stem(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}
