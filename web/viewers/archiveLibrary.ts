// The archive library's set-up: every archive it opens runs in a module worker
// of its own, started from the library's worker script as the web client
// serves it (the library's default worker location is never used).
import { Archive } from 'libarchive.js';
import LibraryWorker from 'libarchive.js/dist/worker-bundle.js?worker';

/** Starts one archive worker. */
export const ArchiveWorker = LibraryWorker;

type WorkerListener = (worker: Worker) => void;
let onWorker: WorkerListener | null = null;

/**
 * Runs `open` and hands the worker the library starts for it to `listener`
 * (the library asks for the worker synchronously when an open begins).
 */
export function watchingWorker<T>(listener: WorkerListener, open: () => T): T {
  onWorker = listener;
  try {
    return open();
  } finally {
    onWorker = null;
  }
}

/**
 * Configures the library once. It runs when the archive code first loads (with
 * the job page), before any archive can be opened, so the page's first load
 * carries none of the library; no worker starts before an archive is opened.
 */
export function initArchiveLibrary(): void {
  Archive.init({
    getWorker: () => {
      const worker = new ArchiveWorker();
      onWorker?.(worker);
      return worker;
    },
  });
}

initArchiveLibrary();
