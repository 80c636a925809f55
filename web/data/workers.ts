// Small worker helpers shared by the new-job form, the job page and the
// workers page.
import type { Worker } from './types';

export { effectiveWorkerStatus } from './types';

/** Key of a `WorkerAccount` row: worker id, a colon, engine id. */
export function workerAccountKey(workerId: string, engine: string): string {
  return `${workerId}:${engine}`;
}

/** True when the engine reports that it is logged out on the worker (takes no jobs). */
export function isEngineLoggedOut(worker: Pick<Worker, 'engine_status'>, engine: string): boolean {
  return worker.engine_status?.[engine]?.subscription?.kind === 'none';
}

/** The worker's engines, in their order, without the logged-out ones. */
export function usableEngines(worker: Pick<Worker, 'engines' | 'engine_status'>): string[] {
  return (worker.engines ?? []).filter((e) => !isEngineLoggedOut(worker, e));
}

/** All workers, or those that can run the given built-in agent. */
export function workersForAgent<W extends Pick<Worker, 'capabilities'>>(workers: W[], agentId: string | null): W[] {
  if (agentId == null) return workers;
  return workers.filter((w) => {
    const agents = w.capabilities?.builtin_agents;
    return Array.isArray(agents) && agents.includes(agentId);
  });
}
