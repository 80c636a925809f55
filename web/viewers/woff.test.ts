import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { zlibSync } from 'fflate';
import { parse } from 'opentype.js';
import { describe, expect, it, vi } from 'vitest';
import { woffFetchShim, woffToSfnt } from './woff';

interface Table {
  tag: string;
  data: Uint8Array;
  compress?: boolean;
}

/** A WOFF 1.0 file of the given tables (compressed ones as zlib streams), with a metadata block at the end. */
function woff(tables: Table[], flavor = 0x00010000): Uint8Array {
  const stored = tables.map((t) => (t.compress ? zlibSync(t.data) : t.data));
  let offset = 44 + 20 * tables.length;
  const offsets = stored.map((s) => {
    const at = offset;
    offset += (s.length + 3) & ~3;
    return at;
  });
  const meta = new Uint8Array([1, 2, 3, 4]);
  const out = new Uint8Array(offset + meta.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, 0x774f4646);
  v.setUint32(4, flavor);
  v.setUint32(8, out.length);
  v.setUint16(12, tables.length);
  v.setUint32(24, offset); // metadata offset
  v.setUint32(28, meta.length);
  tables.forEach((t, i) => {
    const at = 44 + 20 * i;
    for (let k = 0; k < 4; k++) out[at + k] = t.tag.charCodeAt(k);
    v.setUint32(at + 4, offsets[i]);
    v.setUint32(at + 8, stored[i].length);
    v.setUint32(at + 12, t.data.length);
    v.setUint32(at + 16, 0x1000 + i);
    out.set(stored[i], offsets[i]);
  });
  out.set(meta, offset);
  return out;
}

const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * seed) % 7);

describe('woffToSfnt', () => {
  it.each([
    { n: 1, searchRange: 16, entrySelector: 0, rangeShift: 0 },
    { n: 3, searchRange: 32, entrySelector: 1, rangeShift: 16 },
    { n: 16, searchRange: 256, entrySelector: 4, rangeShift: 0 },
    { n: 17, searchRange: 256, entrySelector: 4, rangeShift: 16 },
  ])('$n tables: search range $searchRange, entry selector $entrySelector, range shift $rangeShift', (c) => {
    const tables = Array.from({ length: c.n }, (_, i) => ({ tag: `t${String(i).padStart(3, '0')}`, data: bytes(10 + i, i + 3) }));
    const out = new DataView(woffToSfnt(woff(tables, 0x4f54544f)).buffer);
    expect(out.getUint32(0)).toBe(0x4f54544f);
    expect([out.getUint16(4), out.getUint16(6), out.getUint16(8), out.getUint16(10)]).toEqual([
      c.n,
      c.searchRange,
      c.entrySelector,
      c.rangeShift,
    ]);
  });

  it('inflates compressed tables, copies stored ones, pads each to 4 bytes and drops the metadata', () => {
    const head = bytes(54, 5);
    const glyf = bytes(3000, 3); // compresses well
    const name = bytes(7, 11);
    const sfnt = woffToSfnt(
      woff([
        { tag: 'head', data: head },
        { tag: 'glyf', data: glyf, compress: true },
        { tag: 'name', data: name },
      ]),
    );
    const v = new DataView(sfnt.buffer);
    const records = [0, 1, 2].map((i) => {
      const at = 12 + 16 * i;
      return {
        tag: String.fromCharCode(...sfnt.subarray(at, at + 4)),
        checksum: v.getUint32(at + 4),
        offset: v.getUint32(at + 8),
        length: v.getUint32(at + 12),
      };
    });
    expect(records).toEqual([
      { tag: 'head', checksum: 0x1000, offset: 60, length: 54 },
      { tag: 'glyf', checksum: 0x1001, offset: 116, length: 3000 },
      { tag: 'name', checksum: 0x1002, offset: 3116, length: 7 },
    ]);
    expect(sfnt.length).toBe(12 + 48 + 56 + 3000 + 8);
    expect(sfnt.subarray(60, 114)).toEqual(head);
    expect(sfnt.subarray(114, 116)).toEqual(new Uint8Array(2));
    expect(sfnt.subarray(116, 3116)).toEqual(glyf);
    expect(sfnt.subarray(3116, 3123)).toEqual(name);
  });

  it.each([
    ['shorter than a WOFF header', new Uint8Array(43)],
    ['an sfnt already', Uint8Array.from([0, 1, 0, 0, ...new Uint8Array(60)])],
  ])('leaves data that is %s unchanged', (_name, data) => {
    expect(woffToSfnt(data)).toBe(data);
  });

  it('fails on a compressed table that is not a zlib stream', () => {
    const file = woff([{ tag: 'glyf', data: bytes(100, 3), compress: true }]);
    file[44 + 20 + 0] ^= 0xff; // the stream's header byte
    expect(() => woffToSfnt(file)).toThrow();
  });

  it('turns a shipped Noto Sans WOFF into an sfnt the font parser reads with every glyph', () => {
    const file = createRequire(import.meta.url).resolve('@fontsource/noto-sans/files/noto-sans-latin-400-normal.woff');
    const data = new Uint8Array(readFileSync(file));
    const sfnt = woffToSfnt(data);
    expect(new DataView(sfnt.buffer).getUint32(0)).not.toBe(0x774f4646);
    const direct = parse(data.slice().buffer);
    const converted = parse(sfnt.slice().buffer);
    expect(converted.numGlyphs).toBe(direct.numGlyphs);
    expect(converted.numGlyphs).toBeGreaterThan(100);
    expect(converted.charToGlyph('A').index).toBe(direct.charToGlyph('A').index);
  });
});

describe('woffFetchShim', () => {
  const font = woff([{ tag: 'head', data: bytes(54, 5) }]);
  const answer = (body: BodyInit | null, status = 200) => new Response(body, { status });

  it.each([
    ['a served .woff', 'http://x/assets/a.woff', true],
    ['a .WOFF with a query', 'http://x/assets/a.WOFF?v=2', true],
    ['a .woff2', 'http://x/assets/a.woff2', false],
    ['a data: font', 'data:font/woff;base64,AAAA', false],
    ['a drawing', 'blob:http://x/123', false],
  ])('%s: converted %s', async (_name, url, converted) => {
    const original = vi.fn(async () => answer(font.slice()));
    const response = await woffFetchShim(original as typeof fetch)(url);
    const body = new Uint8Array(await response.arrayBuffer());
    expect(original).toHaveBeenCalledWith(url, undefined);
    expect(new DataView(body.buffer).getUint32(0) === 0x774f4646).toBe(!converted);
    if (converted) expect(response.headers.get('content-type')).toBe('font/otf');
  });

  it('reads the address of URL objects and requests', async () => {
    const original = vi.fn(async () => answer(font.slice()));
    const shim = woffFetchShim(original as typeof fetch);
    for (const input of [new URL('http://x/a.woff'), new Request('http://x/a.woff')]) {
      const body = new Uint8Array(await (await shim(input)).arrayBuffer());
      expect(new DataView(body.buffer).getUint32(0)).toBe(0x00010000);
    }
  });

  it('hands a failed font response on unchanged', async () => {
    const missing = answer('not found', 404);
    const response = await woffFetchShim((async () => missing) as typeof fetch)('http://x/a.woff');
    expect(response).toBe(missing);
  });
});
