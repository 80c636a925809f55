// The importer's result as typed arrays of the worker's own, which the model
// is built from and which go to the page by transfer.
import { STEP_IMPORT_SETTINGS, type Rgb, type StepMesh } from './stepModel';

/** What occt-import-js answers for ReadStepFile, as far as the viewer reads it. */
export interface OcctResult {
  success: boolean;
  meshes?: Array<{
    name?: string;
    color?: number[];
    brep_faces?: Array<{ first: number; last: number; color?: number[] | null }>;
    attributes: { position: { array: ArrayLike<number> }; normal?: { array: ArrayLike<number> } };
    index: { array: ArrayLike<number> };
  }>;
}

export interface OcctModule {
  ReadStepFile(data: Uint8Array, params: object | null): OcctResult;
}

export const STEP_UNREADABLE = 'The STEP file could not be read.';

function rgb(value: number[] | null | undefined): Rgb | null {
  return value && value.length >= 3 ? [value[0], value[1], value[2]] : null;
}

/** Reads a STEP file with the viewer's settings; fails with a fixed message when the importer reports no success. */
export function readStep(occt: OcctModule, bytes: ArrayBuffer): StepMesh[] {
  const result = occt.ReadStepFile(new Uint8Array(bytes), STEP_IMPORT_SETTINGS);
  if (!result?.success) throw new Error(STEP_UNREADABLE);
  return (result.meshes ?? []).map((mesh) => ({
    name: mesh.name ?? '',
    color: rgb(mesh.color),
    position: new Float32Array(mesh.attributes.position.array),
    normal: mesh.attributes.normal ? new Float32Array(mesh.attributes.normal.array) : null,
    index: new Uint32Array(mesh.index.array),
    faces: (mesh.brep_faces ?? []).map((face) => ({ first: face.first, last: face.last, color: rgb(face.color) })),
  }));
}
