// Zip archives of a job's results (deflated entries, folders as paths).

import { Zip, ZipDeflate } from 'fflate';

/** An entry whose content is read when the archive is written, chunk by chunk. */
export interface StreamedZipEntry {
  /** Path inside the archive, folders separated by `/`; empty, `.` and `..` segments are left out. */
  path: string;
  chunks: () => AsyncIterable<Uint8Array>;
}

/** The entry's path without empty, `.` and `..` segments; null when nothing is left. */
function entryPath(path: string): string[] | null {
  const parts = path.split('/').filter((p) => p !== '' && p !== '.' && p !== '..');
  return parts.length === 0 ? null : parts;
}

export function bytesEntry(path: string, bytes: Uint8Array): StreamedZipEntry {
  return {
    path,
    chunks: async function* () {
      yield bytes;
    },
  };
}

/**
 * A zip archive of the entries (`mtime` is the time stamp of each), with each
 * entry's content read only while that entry is written, so that no more than
 * the archive itself is held. Answers null as soon as the archive grows past
 * `limit` bytes.
 */
export async function writeZipWithin(entries: StreamedZipEntry[], limit: number, mtime: Date = new Date()): Promise<Uint8Array | null> {
  // One entry per path, the last one given, at the place of the first.
  const byPath = new Map<string, StreamedZipEntry>();
  for (const entry of entries) {
    const parts = entryPath(entry.path);
    if (parts) byPath.set(parts.join('/'), entry);
  }
  const chunks: Uint8Array[] = [];
  let size = 0;
  let failure = null as Error | null;
  let ended = false;
  const zip = new Zip((error, chunk, final) => {
    if (error) failure = error;
    else {
      size += chunk.byteLength;
      if (size <= limit) chunks.push(chunk);
    }
    if (final) ended = true;
  });
  const over = () => size > limit || failure !== null;
  try {
    for (const [path, entry] of byPath) {
      if (over()) break;
      const file = new ZipDeflate(path, { level: 6 });
      file.mtime = mtime;
      zip.add(file);
      for await (const chunk of entry.chunks()) {
        file.push(chunk);
        if (over()) break;
      }
      if (over()) break;
      file.push(new Uint8Array(0), true);
    }
    if (!over()) zip.end();
  } finally {
    if (!ended) zip.terminate();
  }
  if (failure) throw failure;
  if (size > limit || !ended) return null;
  const out = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.byteLength;
  }
  return out;
}
