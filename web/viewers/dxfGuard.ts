// The drawing worker's guards around the drawing library: the drawing is
// checked before the library reads it, and the geometry it builds is counted
// while it builds it.
import { DynamicBuffer } from 'dxf-viewer/src/DynamicBuffer.js';
import { checkDxfBounds, DrawingRefused, DXF_TOO_LARGE } from './dxfBounds';
import { requestAddress } from './woff';

/**
 * The most bytes of geometry buffers the library may allocate for one drawing, counted
 * as it grows them (256 MiB: a buffer that doubles has held about as much again before).
 * A drawing of a million lines needs about a tenth of it.
 */
export const MAX_DXF_BUFFER_BYTES = 256 * 1024 * 1024;

/**
 * A fetch that checks the drawing (the one address the page hands the library, a `blob:`
 * address) with checkDxfBounds before passing it on; fonts and everything else pass as
 * they are. A refused drawing fails the fetch with the refusal's text.
 */
export function checkedDrawingFetch(original: typeof fetch): typeof fetch {
  return async (input, init) => {
    const response = await original(input, init);
    if (!response.ok || !requestAddress(input).startsWith('blob:')) return response;
    const bytes = await response.arrayBuffer();
    // Group codes and block names are ASCII in every encoding a drawing may use.
    checkDxfBounds(new TextDecoder('latin1').decode(bytes));
    return new Response(bytes, { status: response.status, headers: response.headers });
  };
}

interface GrowingBuffer {
  size: number;
  capacity: number;
  buffer: { BYTES_PER_ELEMENT: number };
  _CheckGrow(): void;
}

/**
 * Counts what the library's geometry buffers allocate as they grow and makes the growth
 * that would pass `budget` bytes throw `DrawingRefused`, which fails the load. Called once
 * in the worker (which reads one drawing); answers the function that undoes it.
 */
export function limitGeometryMemory(
  budget = MAX_DXF_BUFFER_BYTES,
  prototype: GrowingBuffer = DynamicBuffer.prototype as unknown as GrowingBuffer,
): () => void {
  const grow = prototype._CheckGrow;
  let allocated = 0;
  prototype._CheckGrow = function (this: GrowingBuffer) {
    if (this.size >= this.capacity) {
      allocated += this.capacity * 2 * this.buffer.BYTES_PER_ELEMENT;
      if (allocated > budget) throw new DrawingRefused(DXF_TOO_LARGE);
    }
    grow.call(this);
  };
  return () => {
    prototype._CheckGrow = grow;
  };
}
