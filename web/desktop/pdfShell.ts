// The shell's branch of the PDF export (loaded only inside the shell). On this platform
// the shell opens the webview's print dialog, preset to A4 with 2 cm margins; under a
// macOS user agent the page first asks for a file, has the shell print into it and waits
// until the file is complete.
import type { PdfExportResult } from './pdf';

export const PDF_POLL_MS = 250;
export const PDF_FILE_WAIT_MS = 60_000;
export const PDF_NOT_WRITTEN = 'The PDF was not written in time.';

export interface PdfFileState {
  size: number;
  mtime: number | null;
}

type Stat = (path: string) => Promise<PdfFileState>;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function invokeExportPdf(path: string | null): Promise<unknown> {
  const { shellBridge } = await import('./updates/shellBridge');
  return shellBridge().invoke('export_pdf', { path });
}

async function shellStat(path: string): Promise<PdfFileState> {
  return (await import('./platform/fs')).stat(path);
}

/**
 * Resolves once the file at `path` is complete: a poll counts only when the file exists,
 * is not empty and (with an earlier time) was modified after it; two counting polls in
 * a row with the same size end the wait. Fails after `limit` ms.
 */
export async function waitForPdfFile(
  path: string,
  mtimeBefore: number | null,
  limit: number = PDF_FILE_WAIT_MS,
  stat: Stat = shellStat,
): Promise<void> {
  const deadline = Date.now() + limit;
  let lastSize = -1;
  while (Date.now() < deadline) {
    await sleep(PDF_POLL_MS);
    const state = await stat(path).catch(() => null);
    if (!state || state.size === 0) continue;
    if (mtimeBefore !== null && !((state.mtime ?? 0) > mtimeBefore)) continue;
    if (state.size === lastSize) return;
    lastSize = state.size;
  }
  throw new Error(PDF_NOT_WRITTEN);
}

/** Opens the shell's print dialog for the page as it is now. */
export async function printInShell(): Promise<void> {
  await invokeExportPdf(null);
}

/**
 * The save path: a Save dialog for the PDF (in the given folder, else the downloads
 * folder, else the home folder), then the shell prints into the chosen file and the
 * page waits until it is complete. The print root is shown meanwhile and hidden at the
 * end, whatever happens. Null when the user cancelled.
 */
export async function savePdfInShell(
  pdfName: string,
  dir: string | null,
  show: () => void,
  hide: () => void,
  nextPaint: () => Promise<void>,
): Promise<PdfExportResult> {
  const [dialog, path, fs] = await Promise.all([import('./platform/dialog'), import('./platform/path'), import('./platform/fs')]);
  const folder = dir ?? (await path.downloadDir().catch(() => null));
  const defaultPath = folder === null ? pdfName : await path.join(folder, pdfName);
  const chosen = await dialog.save({ defaultPath, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
  if (chosen === null) return null;
  const before = await fs.stat(chosen).catch(() => null);
  show();
  try {
    await nextPaint();
    await invokeExportPdf(chosen);
    await waitForPdfFile(chosen, before?.mtime ?? null);
    return { kind: 'saved', path: chosen };
  } finally {
    hide();
  }
}
