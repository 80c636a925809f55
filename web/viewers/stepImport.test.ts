import { createRequire } from 'node:module';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildStepModel, partBuffers, prepareStepPart } from './stepModel';
import { readStep, STEP_UNREADABLE, type OcctModule } from './stepImport';
import { writeBoxes } from './testing/stepBox';

let occt: OcctModule;
beforeAll(async () => {
  occt = await (createRequire(import.meta.url)('occt-import-js') as () => Promise<OcctModule>)();
});

const bytes = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer;

describe('readStep with the importer', () => {
  it.each([
    { name: 'one box', boxes: [{ origin: [0, 0, 0], size: [10, 20, 30] }], meshes: 1, triangles: 12, size: [10, 20, 30] },
    {
      name: 'two boxes',
      boxes: [
        { origin: [0, 0, 0], size: [10, 10, 10] },
        { origin: [20, 0, 0], size: [10, 10, 10] },
      ],
      meshes: 2,
      triangles: 24,
      size: [30, 10, 10],
    },
  ] as const)('$name: meshes, triangles and size', ({ boxes, meshes, triangles, size }) => {
    const result = readStep(occt, bytes(writeBoxes(boxes.map((b) => ({ origin: [...b.origin], size: [...b.size] })))));
    expect(result).toHaveLength(meshes);
    for (const mesh of result) {
      expect(mesh.position).toBeInstanceOf(Float32Array);
      expect(mesh.normal).toBeInstanceOf(Float32Array);
      expect(mesh.index).toBeInstanceOf(Uint32Array);
      expect(mesh.faces).toHaveLength(6);
      expect(mesh.color).toBeNull();
    }
    const built = buildStepModel(result);
    expect(built.triangles).toBe(triangles);
    const extents = [0, 1, 2].map((k) => {
      const all = result.flatMap((m) => [...m.position].filter((_, i) => i % 3 === k));
      return Math.max(...all) - Math.min(...all);
    });
    expect(extents.map((v) => Math.round(v * 1000) / 1000)).toEqual(size);
    // Every typed array goes back by transfer.
    expect(partBuffers(result.map(prepareStepPart))).toHaveLength(result.length * 4);
  });

  it('names the part after the product', () => {
    const [mesh] = readStep(occt, bytes(writeBoxes([{ origin: [0, 0, 0], size: [1, 2, 3] }], 'bracket')));
    expect(mesh.name).toBe('bracket');
  });

  it.each([
    ['text that is not STEP', bytes('this is not a model')],
    ['an empty file', new ArrayBuffer(0)],
  ])('%s fails with the fixed message', (_name, data) => {
    expect(() => readStep(occt, data)).toThrow(STEP_UNREADABLE);
  });
});
