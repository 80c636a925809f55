// The STEP viewer's model: the meshes the importer worker answers, turned into a
// three.js group with per-face colours and feature edges, and the rules that
// place the camera for a named view.
import {
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DoubleSide,
  EdgesGeometry,
  Group,
  LineBasicMaterial,
  LineSegments,
  Mesh,
  MeshStandardMaterial,
  Sphere,
  Vector3,
  type Object3D,
} from 'three';

/** Colour of a mesh that has none, and of its faces that have none. */
export const STEP_DEFAULT_COLOR = 0xb7c3cf;
/** Two triangles' shared edge is drawn when their normals differ by this angle or more. */
export const EDGE_ANGLE_DEGREES = 20;
export const EDGE_COLOR = 0x1b2430;
/** Duration of a camera move between views. */
export const VIEW_ANIMATION_MS = 600;

export type ViewName = 'iso' | 'front' | 'top' | 'right';

/** From the model's centre towards the camera, Z up. Top is tilted a hair off the pole of the orbit controls. */
export const VIEW_DIRECTIONS: Record<ViewName, readonly [number, number, number]> = {
  iso: [1, -1, 0.8],
  front: [0, -1, 0],
  top: [0, -0.0001, 1],
  right: [1, 0, 0],
};

/** The importer's settings: millimetres, deflection a thousandth of the model's size. */
export const STEP_IMPORT_SETTINGS = {
  linearUnit: 'millimeter',
  linearDeflectionType: 'bounding_box_ratio',
  linearDeflection: 0.001,
  angularDeflection: 0.5,
} as const;

export type Rgb = [number, number, number];

/** One face of the boundary representation: its first and last triangle, both included. */
export interface StepFace {
  first: number;
  last: number;
  color: Rgb | null;
}

export interface StepMesh {
  name: string;
  color: Rgb | null;
  position: Float32Array;
  normal: Float32Array | null;
  index: Uint32Array;
  faces: StepFace[];
}

/**
 * One part as the page shows it, built in the worker from a `StepMesh`: normals (computed
 * there when the importer gave none), one material colour per distinct colour with a draw
 * group per face (none when no face has a colour), the feature-edge lines and the bounds.
 * Everything that walks the triangles happens in the worker; the page only wraps the
 * arrays it receives.
 */
export interface StepPart {
  name: string;
  position: Float32Array;
  normal: Float32Array;
  index: Uint32Array;
  /** Material colours in the working colour space: the base colour first. */
  colors: Rgb[];
  groups: Array<{ start: number; count: number; materialIndex: number }>;
  /** Two points (x, y, z each) per edge line. */
  edges: Float32Array;
  /** Minimum x, y, z and maximum x, y, z of the positions; the bounding sphere's centre and radius. */
  box: [number, number, number, number, number, number];
  sphere: [number, number, number, number];
}

/** The worker's one answer. */
export type StepWorkerAnswer = { ok: true; parts: StepPart[] } | { ok: false; error: string };

/** Marks the edge-line objects so the edge toggle finds them. */
export const EDGES_MARK = 'stepEdges';

export function isEdges(object: Object3D): boolean {
  return object.userData[EDGES_MARK] === true;
}

export function edgeMaterial(): LineBasicMaterial {
  return new LineBasicMaterial({ color: EDGE_COLOR });
}

/** The material of a part's faces in one colour. */
export function stepMaterial(color: Color): MeshStandardMaterial {
  return new MeshStandardMaterial({
    color,
    metalness: 0.15,
    roughness: 0.6,
    side: DoubleSide,
    polygonOffset: true,
    polygonOffsetFactor: 1,
    polygonOffsetUnits: 1,
  });
}

/** Importer colours are linear RGB, as three's working colour space. */
function colorOf(rgb: Rgb | null): Color {
  return rgb ? new Color().setRGB(rgb[0], rgb[1], rgb[2]) : new Color(STEP_DEFAULT_COLOR);
}

const rgbOf = (color: Color): Rgb => [color.r, color.g, color.b];

/** The part of one mesh: everything that walks its triangles (runs in the worker). */
export function prepareStepPart(part: StepMesh): StepPart {
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new BufferAttribute(part.position, 3));
  if (part.normal) geometry.setAttribute('normal', new BufferAttribute(part.normal, 3));
  geometry.setIndex(new BufferAttribute(part.index, 1));
  if (!part.normal) geometry.computeVertexNormals();

  const base = colorOf(part.color);
  const colors: Rgb[] = [rgbOf(base)];
  const groups: StepPart['groups'] = [];
  if (part.faces.some((face) => face.color)) {
    const byHex = new Map<string, number>([[base.getHexString(), 0]]);
    for (const face of part.faces) {
      const color = face.color ? colorOf(face.color) : base;
      const hex = color.getHexString();
      let slot = byHex.get(hex);
      if (slot === undefined) {
        slot = colors.length;
        colors.push(rgbOf(color));
        byHex.set(hex, slot);
      }
      groups.push({ start: face.first * 3, count: (face.last - face.first + 1) * 3, materialIndex: slot });
    }
  }

  const edges = new EdgesGeometry(geometry, EDGE_ANGLE_DEGREES).getAttribute('position').array as Float32Array;
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  const { min, max } = geometry.boundingBox!;
  const { center, radius } = geometry.boundingSphere!;
  return {
    name: part.name,
    position: part.position,
    normal: geometry.getAttribute('normal').array as Float32Array,
    index: part.index,
    colors,
    groups,
    edges,
    box: [min.x, min.y, min.z, max.x, max.y, max.z],
    sphere: [center.x, center.y, center.z, radius],
  };
}

/** The buffers of every typed array in the parts, to transfer with the answer. */
export function partBuffers(parts: readonly StepPart[]): ArrayBuffer[] {
  const out = new Set<ArrayBuffer>();
  for (const part of parts) {
    for (const array of [part.position, part.normal, part.index, part.edges]) out.add(array.buffer as ArrayBuffer);
  }
  return [...out];
}

/** The model of the parts, in order: each mesh followed by its edge lines; and the total triangle count. */
export function assembleStepModel(parts: readonly StepPart[]): { model: Group; triangles: number } {
  const model = new Group();
  let triangles = 0;
  for (const part of parts) {
    const box = new Box3(new Vector3(...part.box.slice(0, 3)), new Vector3(...part.box.slice(3)));
    const sphere = new Sphere(new Vector3(...part.sphere.slice(0, 3)), part.sphere[3]);
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new BufferAttribute(part.position, 3));
    geometry.setAttribute('normal', new BufferAttribute(part.normal, 3));
    geometry.setIndex(new BufferAttribute(part.index, 1));
    // Known already: three would otherwise walk the positions on the page for them.
    geometry.boundingBox = box;
    geometry.boundingSphere = sphere;
    triangles += part.index.length / 3;

    const materials = part.colors.map((rgb) => stepMaterial(new Color().setRGB(rgb[0], rgb[1], rgb[2])));
    for (const group of part.groups) geometry.addGroup(group.start, group.count, group.materialIndex);
    const mesh = new Mesh(geometry, part.groups.length > 0 ? materials : materials[0]);
    mesh.name = part.name;
    model.add(mesh);

    const lines = new BufferGeometry();
    lines.setAttribute('position', new BufferAttribute(part.edges, 3));
    // The edges join the mesh's own vertices: its bounds hold them.
    lines.boundingBox = box.clone();
    lines.boundingSphere = sphere.clone();
    const edges = new LineSegments(lines, edgeMaterial());
    edges.userData[EDGES_MARK] = true;
    model.add(edges);
  }
  return { model, triangles };
}

/** The model of the meshes as the worker and the page build it together. */
export function buildStepModel(meshes: readonly StepMesh[]): { model: Group; triangles: number } {
  return assembleStepModel(meshes.map(prepareStepPart));
}

/** Frees the geometries and materials of every object in the model. */
export function disposeModel(model: Object3D): void {
  model.traverse((object) => {
    const item = object as Partial<Mesh>;
    item.geometry?.dispose();
    const materials = item.material;
    if (Array.isArray(materials)) materials.forEach((m) => m.dispose());
    else materials?.dispose();
  });
}

/** Distance from the target at which a sphere of this radius fills a vertical field of view (degrees), with 10 % room. */
export function viewDistance(radius: number, fovDegrees: number): number {
  const r = radius > 0 ? radius : 1;
  return (r / Math.sin(((fovDegrees / 2) * Math.PI) / 180)) * 1.1;
}

/** The named view's direction, normalised. */
export function viewDirection(view: ViewName): Vector3 {
  const [x, y, z] = VIEW_DIRECTIONS[view];
  return new Vector3(x, y, z).normalize();
}

/** Cubic ease in and out over progress 0…1. */
export function easeInOutCubic(p: number): number {
  return p < 0.5 ? 4 * p * p * p : 1 - (2 - 2 * p) ** 3 / 2;
}

/** Progress of an animation after `elapsed` milliseconds, capped at 1. */
export function animationProgress(elapsed: number): number {
  return Math.min(1, Math.max(0, elapsed) / VIEW_ANIMATION_MS);
}
