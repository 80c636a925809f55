import { describe, expect, it } from 'vitest';
import { summarizeDxf } from './drawings.ts';
import { sampleDrawing } from './outputs.ts';

async function* piecesOf(bytes: Uint8Array, size: number) {
  for (let at = 0; at < bytes.byteLength; at += size) yield bytes.subarray(at, at + size);
}

describe('DXF summaries', () => {
  const drawing = sampleDrawing('bracket-a.dxf');
  const crlf = new TextEncoder().encode(new TextDecoder().decode(drawing).replace(/\n/g, '\r\n'));

  it.each([
    ['whole', drawing, drawing.byteLength],
    ['in pieces that cut lines and line ends', drawing, 7],
    ['with CR LF line ends, in pieces', crlf, 5],
  ])('reads a drawing %s alike', async (_, bytes, size) => {
    const summary = await summarizeDxf(piecesOf(bytes, size));
    expect(summary).toEqual(await summarizeDxf(piecesOf(drawing, drawing.byteLength)));
    expect(summary.layers.length).toBeGreaterThan(1);
    expect(summary.entities.LINE).toBeGreaterThan(10);
    expect(summary.extents).not.toBeNull();
  });

  it('gives an empty summary for what is not a drawing', async () => {
    expect(await summarizeDxf(piecesOf(new TextEncoder().encode('not\na drawing'), 3))).toEqual({ version: null, layers: [], entities: {}, extents: null });
  });
});
