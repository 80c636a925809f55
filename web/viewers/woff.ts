// WOFF 1.0 to plain sfnt (OpenType/TrueType) data, for the drawing library's
// font parser inside the DXF worker.
import { unzlibSync } from 'fflate';

const WOFF_SIGNATURE = 0x774f4646; // 'wOFF'
const WOFF_HEADER = 44;
const WOFF_ENTRY = 20;
const SFNT_HEADER = 12;
const SFNT_RECORD = 16;

/** Unpacks a WOFF font's tables into an sfnt; anything that is not WOFF comes back unchanged. */
export function woffToSfnt(bytes: Uint8Array): Uint8Array {
  if (bytes.length < WOFF_HEADER) return bytes;
  const woff = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (woff.getUint32(0) !== WOFF_SIGNATURE) return bytes;
  const flavor = woff.getUint32(4);
  const n = woff.getUint16(12);

  const tables: Array<{ tag: number; checksum: number; data: Uint8Array }> = [];
  for (let i = 0; i < n; i++) {
    const at = WOFF_HEADER + WOFF_ENTRY * i;
    const offset = woff.getUint32(at + 4);
    const compLength = woff.getUint32(at + 8);
    const origLength = woff.getUint32(at + 12);
    if (offset + compLength > bytes.length) throw new Error('WOFF table outside the file');
    const stored = bytes.subarray(offset, offset + compLength);
    tables.push({
      tag: woff.getUint32(at),
      checksum: woff.getUint32(at + 16),
      data: compLength < origLength ? unzlibSync(stored) : stored,
    });
  }

  const padded = (length: number) => (length + 3) & ~3;
  let size = SFNT_HEADER + SFNT_RECORD * n;
  for (const table of tables) size += padded(table.data.length);
  const out = new Uint8Array(size);
  const sfnt = new DataView(out.buffer);
  const selector = n > 0 ? Math.floor(Math.log2(n)) : 0;
  const searchRange = n > 0 ? 2 ** selector * 16 : 0;
  sfnt.setUint32(0, flavor);
  sfnt.setUint16(4, n);
  sfnt.setUint16(6, searchRange);
  sfnt.setUint16(8, selector);
  sfnt.setUint16(10, n * 16 - searchRange);
  let offset = SFNT_HEADER + SFNT_RECORD * n;
  tables.forEach((table, i) => {
    const at = SFNT_HEADER + SFNT_RECORD * i;
    sfnt.setUint32(at, table.tag);
    sfnt.setUint32(at + 4, table.checksum);
    sfnt.setUint32(at + 8, offset);
    sfnt.setUint32(at + 12, table.data.length);
    out.set(table.data, offset);
    offset += padded(table.data.length);
  });
  return out;
}

export function requestAddress(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

/** A fetch that hands served `.woff` fonts on as sfnt data; every other answer passes unchanged. */
export function woffFetchShim(original: typeof fetch): typeof fetch {
  return async (input, init) => {
    const response = await original(input, init);
    if (!response.ok || !/\.woff(\?.*)?$/i.test(requestAddress(input))) return response;
    const bytes = new Uint8Array(await response.arrayBuffer());
    return new Response(woffToSfnt(bytes) as BlobPart, { headers: { 'content-type': 'font/otf' } });
  };
}
