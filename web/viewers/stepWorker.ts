// The STEP import worker: one request (the file's bytes), exactly one answer.
import occtimportjs from 'occt-import-js';
import { meshBuffers, readStep, type OcctModule } from './stepImport';
import type { StepWorkerAnswer } from './stepModel';

/** Where the web client serves the importer's WebAssembly, under its base (see the build configuration). */
const OCCT_WASM_PATH = 'wasm/occt-import-js.wasm';

let occt: Promise<OcctModule> | null = null;

function importer(): Promise<OcctModule> {
  // The glue finds no script directory in a module worker: give it an absolute address.
  const url = new URL(import.meta.env.BASE_URL + OCCT_WASM_PATH, self.location.href).href;
  occt ??= (occtimportjs as (options: object) => Promise<OcctModule>)({ locateFile: () => url });
  return occt;
}

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  let answer: StepWorkerAnswer;
  let transfer: ArrayBuffer[] = [];
  try {
    const meshes = readStep(await importer(), event.data);
    answer = { ok: true, meshes };
    transfer = meshBuffers(meshes);
  } catch (error) {
    answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer, { transfer });
};
