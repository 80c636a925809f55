// Finding the DXF drawings among a job's inputs (loose or inside zip
// archives) and reading a short summary of each. Inputs come from users:
// archive sizes are checked before anything is inflated, entry names are only
// ever shown, never used as paths.

import { writeFile } from 'node:fs/promises';
import { unzipSync } from 'fflate';
import { MAX_FILE_BYTES, baseName } from './files.ts';
import { inputChunks, readInput, type InputFile } from './inputs.ts';

export interface Drawing {
  /** Display name: the file name, or `archive.zip/entry.dxf` for archive entries. */
  name: string;
  /** The drawing (at most 50 MiB) in pieces of at most 1 MiB. */
  chunks: () => AsyncIterable<Uint8Array>;
}

export class UnreadableArchiveError extends Error {
  constructor(readonly archiveName: string, reason: string) {
    super(`${archiveName}: ${reason}`);
  }
}

/** Most bytes all DXF entries of one archive may inflate to. */
const MAX_ARCHIVE_DXF_BYTES = 4 * MAX_FILE_BYTES;

const isDxf = (name: string) => name.toLowerCase().endsWith('.dxf');
const isZip = (name: string) => name.toLowerCase().endsWith('.zip');

const unreadable = (archive: InputFile, e: unknown) => new UnreadableArchiveError(archive.name, e instanceof Error ? e.message : String(e));

/** The DXF entries of a zip archive with their sizes (nothing is inflated), checked against the size limits. */
function dxfEntries(archive: InputFile, bytes: Uint8Array): Map<string, number> {
  const entries = new Map<string, number>();
  let total = 0;
  try {
    unzipSync(bytes, {
      filter: (file) => {
        if (!isDxf(file.name) || file.name.endsWith('/')) return false;
        if (file.originalSize > MAX_FILE_BYTES) return false;
        total += file.originalSize;
        if (total > MAX_ARCHIVE_DXF_BYTES) throw new Error('the drawings inside are too large');
        entries.set(file.name, file.originalSize);
        return false;
      },
    });
  } catch (e) {
    throw unreadable(archive, e);
  }
  return entries;
}

/**
 * The DXF drawings of an archive, inflated into files beside it a batch of at
 * most 50 MiB at a time (so that neither memory nor the number of passes over
 * the archive grows with the number of entries).
 */
async function unpackDrawings(archive: InputFile): Promise<Drawing[]> {
  const bytes = await readInput(archive);
  const drawings: Drawing[] = [];
  let batch: string[] = [];
  let batchBytes = 0;
  const unpack = async () => {
    const wanted = new Set(batch);
    let inflated: Record<string, Uint8Array>;
    try {
      inflated = unzipSync(bytes, { filter: (file) => wanted.has(file.name) });
    } catch (e) {
      throw unreadable(archive, e);
    }
    for (const entry of batch) {
      const content = inflated[entry];
      if (!content) throw unreadable(archive, `${entry} is missing`);
      const file: InputFile = { name: `${archive.name}/${baseName(entry)}`, size: content.byteLength, file: `${archive.file}-${drawings.length}` };
      await writeFile(file.file, content, { flag: 'wx', mode: 0o600 });
      drawings.push({ name: file.name, chunks: () => inputChunks(file) });
    }
    batch = [];
    batchBytes = 0;
  };
  for (const [entry, size] of dxfEntries(archive, bytes)) {
    if (batch.length > 0 && batchBytes + size > MAX_FILE_BYTES) await unpack();
    batch.push(entry);
    batchBytes += size;
  }
  if (batch.length > 0) await unpack();
  return drawings;
}

/**
 * The DXF drawings among the inputs, in input order (archive entries in
 * archive order); the entries of archives are unpacked into the job's folder.
 */
export async function findDrawings(inputs: InputFile[]): Promise<Drawing[]> {
  const drawings: Drawing[] = [];
  for (const input of inputs) {
    if (isDxf(input.name)) drawings.push({ name: input.name, chunks: () => inputChunks(input) });
    else if (isZip(input.name)) drawings.push(...(await unpackDrawings(input)));
  }
  return drawings;
}

export interface DrawingSummary {
  version: string | null;
  layers: string[];
  /** Entity counts by type, in order of first appearance. */
  entities: Record<string, number>;
  extents: { min: [number, number]; max: [number, number] } | null;
}

/**
 * Reads the group-code pairs of an ASCII DXF just far enough for a summary:
 * the format version, the layer table and the entity types. Anything it does
 * not understand is skipped; a file that is not DXF gives an empty summary.
 * The drawing is read a piece at a time, line by line (lines end at `\n` or
 * `\r\n`, and go two by two: a group code, then its value), never whole.
 */
export async function summarizeDxf(pieces: AsyncIterable<Uint8Array>): Promise<DrawingSummary> {
  const summary: DrawingSummary = { version: null, layers: [], entities: {}, extents: null };
  const layers = new Set<string>();
  let section = '';
  let sectionNext = false;
  let record = '';
  let lastVar = '';
  const ext: Record<string, number> = {};

  const pair = (codeText: string, rawValue: string) => {
    const value = rawValue.trim();
    // The pair after `0 SECTION` names the section.
    if (sectionNext) {
      section = value;
      sectionNext = false;
    }
    const code = Number.parseInt(codeText.trim(), 10);
    if (Number.isNaN(code)) return;
    if (code === 0 && value === 'SECTION') {
      section = '';
      sectionNext = true;
      record = '';
    } else if (code === 0 && value === 'ENDSEC') {
      section = '';
    } else if (section === 'HEADER') {
      if (code === 9) lastVar = value;
      else if (lastVar === '$ACADVER' && code === 1) summary.version = value;
      else if ((lastVar === '$EXTMIN' || lastVar === '$EXTMAX') && (code === 10 || code === 20)) {
        ext[`${lastVar}${code}`] = Number.parseFloat(value);
      }
    } else if (section === 'TABLES') {
      // Each record starts with a 0 group naming its type; a layer record's
      // first 2 group is the layer's name.
      if (code === 0) record = value;
      else if (record === 'LAYER' && code === 2) {
        if (!layers.has(value)) summary.layers.push(value);
        layers.add(value);
        record = '';
      }
    } else if (section === 'ENTITIES' && code === 0 && value !== 'EOF') {
      summary.entities[value] = (summary.entities[value] ?? 0) + 1;
    }
  };

  let code: string | null = null;
  const line = (text: string) => {
    const cut = text.endsWith('\r') ? text.slice(0, -1) : text;
    if (code === null) code = cut;
    else {
      pair(code, cut);
      code = null;
    }
  };
  const latin1 = new TextDecoder('latin1');
  let rest = '';
  let read = 0;
  for await (const piece of pieces) {
    const part = piece.subarray(0, Math.max(0, MAX_FILE_BYTES - read));
    read += part.byteLength;
    const text = rest + latin1.decode(part);
    let at = 0;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', at)) {
      line(text.slice(at, end));
      at = end + 1;
    }
    rest = text.slice(at);
    if (read >= MAX_FILE_BYTES) break;
  }
  line(rest);
  const e = [ext.$EXTMIN10, ext.$EXTMIN20, ext.$EXTMAX10, ext.$EXTMAX20];
  if (e.every((v) => Number.isFinite(v))) summary.extents = { min: [e[0], e[1]], max: [e[2], e[3]] };
  return summary;
}
