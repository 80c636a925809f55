// The STEP viewer's model: the meshes the importer worker answers, turned into a
// three.js group with per-face colours and feature edges, and the rules that
// place the camera for a named view.
import {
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

/** The worker's one answer. */
export type StepWorkerAnswer = { ok: true; meshes: StepMesh[] } | { ok: false; error: string };

/** Marks the edge-line objects so the edge toggle finds them. */
export const EDGES_MARK = 'stepEdges';

export function isEdges(object: Object3D): boolean {
  return object.userData[EDGES_MARK] === true;
}

function material(color: Color): MeshStandardMaterial {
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

/** The model of the meshes, in order: each mesh followed by its edge lines; and the total triangle count. */
export function buildStepModel(meshes: readonly StepMesh[]): { model: Group; triangles: number } {
  const model = new Group();
  let triangles = 0;
  for (const part of meshes) {
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new BufferAttribute(part.position, 3));
    if (part.normal) geometry.setAttribute('normal', new BufferAttribute(part.normal, 3));
    geometry.setIndex(new BufferAttribute(part.index, 1));
    if (!part.normal) geometry.computeVertexNormals();
    triangles += part.index.length / 3;

    const base = colorOf(part.color);
    let mesh: Mesh;
    if (!part.faces.some((face) => face.color)) {
      mesh = new Mesh(geometry, material(base));
    } else {
      const materials = [material(base)];
      const byHex = new Map<string, number>([[base.getHexString(), 0]]);
      for (const face of part.faces) {
        const hex = face.color ? colorOf(face.color).getHexString() : base.getHexString();
        let slot = byHex.get(hex);
        if (slot === undefined) {
          slot = materials.length;
          materials.push(material(colorOf(face.color)));
          byHex.set(hex, slot);
        }
        geometry.addGroup(face.first * 3, (face.last - face.first + 1) * 3, slot);
      }
      mesh = new Mesh(geometry, materials);
    }
    mesh.name = part.name;
    model.add(mesh);

    const edges = new LineSegments(
      new EdgesGeometry(geometry, EDGE_ANGLE_DEGREES),
      new LineBasicMaterial({ color: EDGE_COLOR }),
    );
    edges.userData[EDGES_MARK] = true;
    model.add(edges);
  }
  return { model, triangles };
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
