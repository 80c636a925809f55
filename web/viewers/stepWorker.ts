// The STEP import worker: one request (the file's bytes), exactly one answer:
// the model's parts, ready to be shown.
import occtimportjs from 'occt-import-js';
import { readStep, type OcctModule } from './stepImport';
import { partBuffers, prepareStepPart, type StepWorkerAnswer } from './stepModel';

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
    // The model's normals, colours and edges are made here too: they walk every triangle,
    // which on the page would hold it for as long as that takes.
    const parts = readStep(await importer(), event.data).map(prepareStepPart);
    answer = { ok: true, parts };
    transfer = partBuffers(parts);
  } catch (error) {
    answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer, { transfer });
};
