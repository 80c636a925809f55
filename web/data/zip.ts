// The zip of a job's outputs.
//
// fflate's asynchronous writer deflates entries below 160 000 bytes on the page
// (cheap) and hands every larger compressed entry to a web worker of its own, so
// a big download never freezes the page. Entries that are already compressed
// are stored as they are.
import { zip, type AsyncZippable, type ZipOptions } from 'fflate';

export interface ZipEntry {
  /** The artifact's name; may hold folder parts separated by `/` or `\`. */
  name: string;
  bytes: Uint8Array;
  /** Modification time (the artifact's `created_at`). */
  mtime: string | Date;
}

/** File types stored without compression: compressing them again only costs time. */
export const INCOMPRESSIBLE_EXTENSIONS = [
  'zip',
  '7z',
  'rar',
  'gz',
  'tgz',
  'bz2',
  'xz',
  'png',
  'jpg',
  'jpeg',
  'gif',
  'webp',
  'pdf',
  'mp4',
  'step',
  'stp',
] as const;

const INCOMPRESSIBLE = new RegExp(`\\.(${INCOMPRESSIBLE_EXTENSIONS.join('|')})$`, 'i');

export function isIncompressible(name: string): boolean {
  return INCOMPRESSIBLE.test(name);
}

/**
 * The entry path of an output name: folders kept, separated by `/`; empty parts
 * and `.` dropped; `..` takes back the folder before it and is dropped at the
 * top, so `out/../report.md` is `report.md` and no entry can climb out of the
 * archive's root.
 */
export function zipEntryPath(name: string): string {
  const parts: string[] = [];
  for (const part of name.split(/[/\\]+/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return parts.length ? parts.join('/') : 'file';
}

/** Splits a path into base and extension; the extension starts at the last dot after the first character of the last segment. */
function splitExtension(path: string): [string, string] {
  const segStart = path.lastIndexOf('/') + 1;
  const dot = path.lastIndexOf('.');
  if (dot > segStart) return [path.slice(0, dot), path.slice(dot)];
  return [path, ''];
}

/** Entry names for the given output names, in order: taken names get " (2)", " (3)", … before the extension. */
export function zipEntryNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((raw) => {
    let name = zipEntryPath(raw);
    if (taken.has(name)) {
      const [base, ext] = splitExtension(name);
      let k = 2;
      while (taken.has(`${base} (${k})${ext}`)) k += 1;
      name = `${base} (${k})${ext}`;
    }
    taken.add(name);
    return name;
  });
}

function entryTime(mtime: string | Date): Date {
  const d = mtime instanceof Date ? mtime : new Date(mtime);
  // A zip cannot hold times before 1980; an unreadable time becomes "now".
  return Number.isNaN(d.getTime()) || d.getFullYear() < 1980 ? new Date() : d;
}

/** Builds the zip: names made unique, already-compressed files stored, the rest deflated at level 6. */
export function buildZip(entries: readonly ZipEntry[]): Promise<Uint8Array> {
  const names = zipEntryNames(entries.map((e) => e.name));
  // No prototype: an output called "__proto__" must stay an ordinary entry.
  const files = Object.create(null) as AsyncZippable;
  entries.forEach((entry, i) => {
    const options: ZipOptions = {
      level: isIncompressible(names[i]) ? 0 : 6,
      mtime: entryTime(entry.mtime),
    };
    files[names[i]] = [entry.bytes, options];
  });
  return new Promise((resolve, reject) => {
    zip(files, (err, data) => (err ? reject(err) : resolve(data)));
  });
}
