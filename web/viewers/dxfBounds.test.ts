import { describe, expect, it } from 'vitest';
import { DynamicBuffer } from 'dxf-viewer/src/DynamicBuffer.js';
import { checkDxfBounds, DrawingRefused, DXF_FALSE_COUNT, DXF_TOO_LARGE, MAX_DXF_BLOCK_DEPTH } from './dxfBounds';
import { checkedDrawingFetch, limitGeometryMemory } from './dxfGuard';
import { drawing, falseCountDrawing, hatchFloodDrawing, insert, line, lwpolyline, nestedBlocksDrawing } from './testing/drawings';

const refusal = (text: string) => {
  try {
    checkDxfBounds(text);
    return null;
  } catch (error) {
    expect(error).toBeInstanceOf(DrawingRefused);
    return (error as Error).message;
  }
};

/** Blocks B0..B(n-1), each inserting every block `fanOut` times (cycles included), and one insert of B0. */
function everyBlockInsertsEveryOther(n: number, fanOut: number): string {
  const names = Array.from({ length: n }, (_, i) => `B${i}`);
  const blocks = Object.fromEntries(
    names.map((name) => [name, line(0, 0, 1, 1) + names.flatMap((other) => Array.from({ length: fanOut }, () => insert(other, 0, 0))).join('')]),
  );
  return drawing(insert('B0', 0, 0), blocks);
}

/** A chain of `n` blocks, each inserting the next once. */
function chain(n: number): string {
  const blocks = Object.fromEntries(Array.from({ length: n }, (_, i) => [`C${i}`, i + 1 < n ? insert(`C${i + 1}`, 0, 0) : line(0, 0, 1, 1)]));
  return drawing(insert('C0', 0, 0), blocks);
}

describe('checkDxfBounds', () => {
  it.each<[string, string, string | null]>([
    ['lines', drawing(line(0, 0, 1, 1) + line(1, 1, 2, 0)), null],
    ['a polyline holding what it declares', drawing(lwpolyline([[0, 0], [1, 0], [1, 1]])), null],
    ['a polyline holding more than it declares', drawing(lwpolyline([[0, 0], [1, 0], [1, 1]], 2)), null],
    ['a polyline declaring a billion vertices', falseCountDrawing(), DXF_FALSE_COUNT],
    ['a polyline declaring one vertex more', drawing(lwpolyline([[0, 0], [1, 0]], 3)), DXF_FALSE_COUNT],
    ['CR LF line ends', falseCountDrawing().replace(/\n/g, '\r\n'), DXF_FALSE_COUNT],
    ['blocks three levels deep, ten inserts each', nestedBlocksDrawing(3, 10), null],
    ['blocks eight levels deep, ten inserts each', nestedBlocksDrawing(8, 10), DXF_TOO_LARGE],
    ['a block that inserts itself', drawing(insert('S', 0, 0), { S: line(0, 0, 1, 1) + insert('S', 1, 1) }), null],
    ['eight blocks that insert one another', everyBlockInsertsEveryOther(8, 3), DXF_TOO_LARGE],
    ['an insert of a block that does not exist', drawing(insert('missing', 0, 0)), null],
    ['a chain of blocks as deep as allowed', chain(MAX_DXF_BLOCK_DEPTH), null],
    ['a chain of blocks deeper than allowed', chain(MAX_DXF_BLOCK_DEPTH + 2), DXF_TOO_LARGE],
    // Small in every count: only building its geometry is large (the worker's budget refuses it).
    ['a hatch of very dense dashes', hatchFloodDrawing(), null],
    ['text that is no drawing', 'hello', null],
    ['nothing', '', null],
  ])('%s', (_label, text, message) => {
    expect(refusal(text)).toBe(message);
  });

  it('counts the geometry of the drawing itself against the limit', () => {
    const lines = drawing(Array.from({ length: 100 }, (_, i) => line(i, 0, i, 1)).join(''));
    expect(() => checkDxfBounds(lines, 10_000)).not.toThrow();
    expect(() => checkDxfBounds(lines, 500)).toThrow(DXF_TOO_LARGE);
  });

  it('refuses far larger nestings without expanding them', () => {
    // A walk that expanded the blocks would not end within the test's time.
    expect(refusal(nestedBlocksDrawing(12, 10))).toBe(DXF_TOO_LARGE);
    expect(refusal(everyBlockInsertsEveryOther(12, 10))).toBe(DXF_TOO_LARGE);
  });
});

describe('the worker guards', () => {
  const served = (text: string, status = 200) => async () => new Response(text, { status });

  it.each([
    ['a drawing', 'blob:http://x/1', drawing(line(0, 0, 1, 1)), null],
    ['a refused drawing', 'blob:http://x/2', falseCountDrawing(), DXF_FALSE_COUNT],
    ['a font, never read as a drawing', 'http://x/a.woff', falseCountDrawing(), null],
  ])('fetch of %s', async (_label, url, text, message) => {
    const fetched = checkedDrawingFetch(served(text) as typeof fetch)(url);
    if (message) await expect(fetched).rejects.toThrow(message);
    else expect(await (await fetched).text()).toBe(text);
  });

  it('geometry buffers grow up to the budget, and the growth past it fails', () => {
    const undo = limitGeometryMemory(4096);
    try {
      const buffer = new DynamicBuffer(9 /* FLOAT32 */, 16);
      for (let i = 0; i < 512; i++) buffer.Push(i); // grows to 512 floats: 2016 bytes allocated
      expect(() => {
        for (let i = 0; i < 2048; i++) buffer.Push(i);
      }).toThrow(DXF_TOO_LARGE);
    } finally {
      undo();
    }
    const free = new DynamicBuffer(9, 16);
    for (let i = 0; i < 4096; i++) free.Push(i);
    expect(free.size).toBe(4096);
  });
});
