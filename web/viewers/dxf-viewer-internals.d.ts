// The drawing library's growable geometry buffer, which the drawing worker watches.
declare module 'dxf-viewer/src/DynamicBuffer.js' {
  export class DynamicBuffer {
    constructor(type: number, initialCapacity?: number);
    size: number;
    capacity: number;
    buffer: { BYTES_PER_ELEMENT: number };
    Push(value: number): number;
    _CheckGrow(): void;
  }
}
