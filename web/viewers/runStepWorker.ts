import type { StepPart, StepWorkerAnswer } from './stepModel';

/** Imports a STEP file and builds its parts in a fresh module worker, which ends with its one answer. The caller's bytes are copied. */
export function runStepWorker(bytes: ArrayBuffer): Promise<StepPart[]> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./stepWorker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<StepWorkerAnswer>) => {
      worker.terminate();
      const answer = event.data;
      if (answer.ok) resolve(answer.parts);
      else reject(new Error(answer.error));
    };
    worker.onerror = (event: ErrorEvent) => {
      worker.terminate();
      reject(new Error(event.message || 'STEP worker failed'));
    };
    const copy = bytes.slice(0);
    worker.postMessage(copy, [copy]);
  });
}
