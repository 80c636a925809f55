// The parts of the drawing library's source that the tests run directly
// (its parser and scene builder, as its worker uses them).

declare module 'dxf-viewer/src/parser/DxfParser.js' {
  export default class DxfParser {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    parseSync(text: string): any;
  }
}

declare module 'dxf-viewer/src/DxfScene.js' {
  export class DxfScene {
    constructor(options: object);
    Build(dxf: unknown, fontFetchers: unknown[]): Promise<void>;
    scene: {
      batches: unknown[];
      bounds: { minX: number; maxX: number; minY: number; maxY: number };
      layers: Array<{ name: string; color: number }>;
    };
  }
}

declare module 'dxf-viewer/src/TextRenderer.js' {
  export function ParseSpecialChars(text: string): string;
}
