import { describe, expect, it, vi } from 'vitest';
import { LineSegments, Mesh, type Material } from 'three';
import {
  animationProgress,
  assembleStepModel,
  buildStepModel,
  partBuffers,
  prepareStepPart,
  disposeModel,
  easeInOutCubic,
  isEdges,
  STEP_DEFAULT_COLOR,
  viewDirection,
  viewDistance,
  type Rgb,
  type StepFace,
  type StepMesh,
} from './stepModel';
import { formatCount, formatStepSize } from './stepInfo';

/** Two triangles per face, `faces` faces, flat on z = 0. */
function mesh(faces: Array<Rgb | null>, color: Rgb | null = null, normals = true): StepMesh {
  const triangles = faces.length * 2;
  const position = new Float32Array(triangles * 9).map((_, i) => (i % 3 === 2 ? 0 : (i * 7) % 11));
  return {
    name: 'part',
    color,
    position,
    normal: normals ? new Float32Array(triangles * 9).map((_, i) => (i % 3 === 2 ? 1 : 0)) : null,
    index: Uint32Array.from({ length: triangles * 3 }, (_, i) => i),
    faces: faces.map((c, i): StepFace => ({ first: i * 2, last: i * 2 + 1, color: c })),
  };
}

const RED: Rgb = [1, 0, 0];
const GREEN: Rgb = [0, 1, 0];
const hex = (m: Material) => (m as unknown as { color: { getHex(): number } }).color.getHex();

describe('buildStepModel', () => {
  it('gives an uncoloured mesh one material of the default colour, and its edge lines after it', () => {
    const { model, triangles } = buildStepModel([mesh([null, null])]);
    expect(triangles).toBe(4);
    const [part, edges] = model.children;
    expect(part).toBeInstanceOf(Mesh);
    expect(part.name).toBe('part');
    const material = (part as Mesh).material as Material;
    expect(Array.isArray(material)).toBe(false);
    expect(hex(material)).toBe(STEP_DEFAULT_COLOR);
    expect(material).toMatchObject({ metalness: 0.15, roughness: 0.6, side: 2, polygonOffset: true });
    expect((part as Mesh).geometry.groups).toEqual([]);
    expect(edges).toBeInstanceOf(LineSegments);
    expect(isEdges(edges)).toBe(true);
    expect(isEdges(part)).toBe(false);
  });

  it.each([
    { name: 'red, base, red', faces: [RED, null, RED], materials: 2, slots: [1, 0, 1] },
    { name: 'red, green, base', faces: [RED, GREEN, null], materials: 3, slots: [1, 2, 0] },
    { name: 'a face in the base colour itself', faces: [[0.5, 0.5, 0.5] as Rgb, RED], base: [0.5, 0.5, 0.5] as Rgb, materials: 2, slots: [0, 1] },
  ])('$name: one material per colour, shared by faces of that colour', ({ faces, base, materials, slots }) => {
    const { model } = buildStepModel([mesh(faces, base ?? null)]);
    const part = model.children[0] as Mesh;
    expect(part.material).toHaveLength(materials);
    expect(part.geometry.groups).toEqual(slots.map((slot, i) => ({ start: i * 6, count: 6, materialIndex: slot })));
  });

  it('counts the triangles of every mesh, and computes normals the importer left out', () => {
    const { model, triangles } = buildStepModel([mesh([null]), mesh([null, null, null], null, false)]);
    expect(triangles).toBe(8);
    expect(model.children).toHaveLength(4);
    expect((model.children[2] as Mesh).geometry.getAttribute('normal')).toBeDefined();
  });

  it('disposeModel frees every geometry and material', () => {
    const { model } = buildStepModel([mesh([RED, null])]);
    const spies: unknown[] = [];
    model.traverse((o) => {
      const m = o as Mesh;
      if (m.geometry) spies.push(vi.spyOn(m.geometry, 'dispose'));
      for (const material of [m.material].flat()) if (material) spies.push(vi.spyOn(material as Material, 'dispose'));
    });
    expect(spies).toHaveLength(5); // mesh geometry + 2 materials, edges geometry + material
    disposeModel(model);
    for (const spy of spies) expect(spy).toHaveBeenCalledOnce();
  });

  it('the worker makes everything that walks the triangles; the page wraps its arrays as they came, after a transfer', () => {
    const source = mesh([RED, null, GREEN], null, false);
    const part = prepareStepPart(source);
    expect(part.normal).toHaveLength(source.position.length);
    expect(part.edges.length % 6).toBe(0);
    expect(part.edges.length).toBeGreaterThan(0);
    expect(part.box).toEqual([0, 0, 0, 10, 10, 0]);
    // What the page receives: a structured clone, its buffers moved.
    const [received] = structuredClone([part], { transfer: partBuffers([part]) });
    expect(part.position.byteLength).toBe(0);
    const { model, triangles } = assembleStepModel([received]);
    expect(triangles).toBe(6);
    const [solid, edges] = model.children as [Mesh, LineSegments];
    expect(solid.geometry.getAttribute('position').array).toBe(received.position);
    expect(solid.geometry.getAttribute('normal').array).toBe(received.normal);
    expect(edges.geometry.getAttribute('position').array).toBe(received.edges);
    expect(solid.geometry.boundingBox?.max.toArray()).toEqual([10, 10, 0]);
    expect(solid.geometry.boundingSphere?.radius).toBeCloseTo(part.sphere[3], 10);
    expect((solid.material as Material[]).map(hex)).toEqual([STEP_DEFAULT_COLOR, 0xff0000, 0x00ff00]);
  });

  it('answers an empty group for no meshes', () => {
    expect(buildStepModel([])).toMatchObject({ triangles: 0, model: { children: [] } });
  });
});

describe('views', () => {
  it.each([
    { radius: 0, distance: 3.65806 },
    { radius: 1, distance: 3.65806 },
    { radius: 10, distance: 36.5806 },
  ])('radius $radius is framed at $distance', ({ radius, distance }) => {
    expect(viewDistance(radius, 35)).toBeCloseTo(distance, 3);
  });

  it.each([
    ['iso', [1, -1, 0.8]],
    ['front', [0, -1, 0]],
    ['top', [0, -0.0001, 1]],
    ['right', [1, 0, 0]],
  ] as const)('%s looks from the normalised direction %j', (view, [x, y, z]) => {
    const d = viewDirection(view);
    const length = Math.hypot(x, y, z);
    expect(d.length()).toBeCloseTo(1, 10);
    expect([d.x, d.y, d.z]).toEqual([x / length, y / length, z / length].map((v) => expect.closeTo(v, 10)));
  });

  it.each([
    [0, 0],
    [0.25, 0.0625],
    [0.5, 0.5],
    [0.75, 0.9375],
    [1, 1],
  ])('eases progress %d to %d', (p, e) => {
    expect(easeInOutCubic(p)).toBeCloseTo(e, 10);
  });

  it.each([
    [0, 0],
    [300, 0.5],
    [600, 1],
    [900, 1],
    [-5, 0],
  ])('after %d ms the move is at %d', (elapsed, p) => {
    expect(animationProgress(elapsed)).toBe(p);
  });
});

describe('info line', () => {
  it.each([
    [{ x: 10, y: 20, z: 30 }, '10 × 20 × 30 mm'],
    [{ x: 25.4, y: 0.125, z: 1234.5678 }, '25.4 × 0.13 × 1,234.57 mm'],
    [{ x: 0, y: 0, z: 0 }, '0 × 0 × 0 mm'],
  ])('size %j reads %s', (size, text) => {
    expect(formatStepSize(size, 'en-US')).toBe(text);
  });

  it('writes counts in the number format', () => {
    expect(formatCount(1234567, 'en-US')).toBe('1,234,567');
  });
});
