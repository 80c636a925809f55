// Finding the DXF drawings among a job's inputs (loose or inside zip
// archives) and reading a short summary of each. Inputs come from users:
// archive sizes are checked before anything is inflated, entry names are only
// ever shown, never used as paths.

import { unzipSync } from 'fflate';
import { MAX_FILE_BYTES, baseName } from './files.ts';

export interface InputFile {
  name: string;
  bytes: Uint8Array;
}

export interface Drawing {
  /** Display name: the file name, or `archive.zip/entry.dxf` for archive entries. */
  name: string;
  bytes: Uint8Array;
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

/** The DXF drawings among the inputs, in input order (archive entries in archive order). */
export function findDrawings(inputs: InputFile[]): Drawing[] {
  const drawings: Drawing[] = [];
  for (const input of inputs) {
    if (isDxf(input.name)) {
      drawings.push({ name: input.name, bytes: input.bytes });
    } else if (isZip(input.name)) {
      let total = 0;
      let entries: Record<string, Uint8Array>;
      try {
        entries = unzipSync(input.bytes, {
          filter: (file) => {
            if (!isDxf(file.name) || file.name.endsWith('/')) return false;
            if (file.originalSize > MAX_FILE_BYTES) return false;
            total += file.originalSize;
            if (total > MAX_ARCHIVE_DXF_BYTES) throw new Error('the drawings inside are too large');
            return true;
          },
        });
      } catch (e) {
        throw new UnreadableArchiveError(input.name, e instanceof Error ? e.message : String(e));
      }
      for (const [entry, bytes] of Object.entries(entries)) {
        drawings.push({ name: `${input.name}/${baseName(entry)}`, bytes });
      }
    }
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
 */
export function summarizeDxf(bytes: Uint8Array): DrawingSummary {
  const text = new TextDecoder('latin1').decode(bytes.subarray(0, MAX_FILE_BYTES));
  const lines = text.split(/\r?\n/);
  const summary: DrawingSummary = { version: null, layers: [], entities: {}, extents: null };
  let section = '';
  let record = '';
  let lastVar = '';
  const ext: Record<string, number> = {};
  for (let i = 0; i + 1 < lines.length; i += 2) {
    const code = Number.parseInt(lines[i].trim(), 10);
    const value = lines[i + 1].trim();
    if (Number.isNaN(code)) continue;
    if (code === 0 && value === 'SECTION') {
      const next = lines[i + 3]?.trim();
      section = next ?? '';
      record = '';
      continue;
    }
    if (code === 0 && value === 'ENDSEC') {
      section = '';
      continue;
    }
    if (section === 'HEADER') {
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
        if (!summary.layers.includes(value)) summary.layers.push(value);
        record = '';
      }
    } else if (section === 'ENTITIES' && code === 0 && value !== 'EOF') {
      summary.entities[value] = (summary.entities[value] ?? 0) + 1;
    }
  }
  const e = [ext.$EXTMIN10, ext.$EXTMIN20, ext.$EXTMAX10, ext.$EXTMAX20];
  if (e.every((v) => Number.isFinite(v))) summary.extents = { min: [e[0], e[1]], max: [e[2], e[3]] };
  return summary;
}
