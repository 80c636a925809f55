// Zip archives of a job's results (deflated entries, folders as paths).

import { zipSync, type Zippable } from 'fflate';

export interface ZipEntry {
  /** Path inside the archive, folders separated by `/`. */
  path: string;
  bytes: Uint8Array;
}

/** A zip archive of the entries; `mtime` is the time stamp of every entry. */
export function writeZip(entries: ZipEntry[], mtime: Date = new Date()): Uint8Array {
  const tree: Zippable = {};
  for (const entry of entries) {
    const parts = entry.path.split('/').filter((p) => p !== '' && p !== '.' && p !== '..');
    if (parts.length === 0) continue;
    let node = tree;
    for (const folder of parts.slice(0, -1)) {
      const next = node[folder];
      if (next === undefined || next instanceof Uint8Array || Array.isArray(next)) node[folder] = {};
      node = node[folder] as Zippable;
    }
    node[parts[parts.length - 1]] = entry.bytes;
  }
  return zipSync(tree, { level: 6, mtime });
}
