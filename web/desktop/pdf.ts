// PDF export of a rendered Markdown document.
//
// The web client writes no PDF itself: the document is rendered once more into
// a print-only container (the print root, shown by `show` and removed by
// `hide`), and the page is printed; the print style sheet (print.css) hides
// everything else and lays the document out on A4. In a browser that is the
// browser's own print dialog, from which the user prints or saves a PDF; inside
// the shell the shell's print dialog (pdfShell.ts).
import { isDesktop } from './chrome';
import { sanitizeFileName } from './save';
import './print.css';

/** What an export ended with: saved to a file, handed to the print dialog, or nothing (Save cancelled). */
export type PdfExportResult = { kind: 'saved'; path: string } | { kind: 'dialog' } | null;

/** How long the print root may wait for the end of printing before it is removed anyway. */
export const AFTER_PRINT_TIMEOUT_MS = 300_000;

/** The PDF's file name: the document's cleaned name without a final `.md` / `.markdown`, plus `.pdf`. */
export function pdfFileName(name: string): string {
  return `${sanitizeFileName(name).replace(/\.(md|markdown)$/i, '')}.pdf`;
}

/** True when the user agent mentions "Mac" anywhere (case-sensitive). */
export function isMacUserAgent(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return userAgent.includes('Mac');
}

/** Resolves after two animation frames: the page has painted once with the latest change. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

/** Resolves at the first of the window's `afterprint` event and a five-minute timer. */
export function waitForAfterPrint(timeoutMs: number = AFTER_PRINT_TIMEOUT_MS): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      window.removeEventListener('afterprint', done);
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    window.addEventListener('afterprint', done);
  });
}

/**
 * The print-dialog path: show the print root, let it paint, start waiting for
 * the end of printing before printing begins, open the dialog, and remove the
 * print root once printing ended. Answers as soon as the dialog was asked for.
 */
export async function printThroughDialog(
  show: () => void,
  hide: () => void,
  openDialog: () => void | Promise<unknown>,
): Promise<PdfExportResult> {
  show();
  try {
    await nextPaint();
    const ended = waitForAfterPrint();
    await openDialog();
    void ended.then(hide);
  } catch (error) {
    hide();
    throw error;
  }
  return { kind: 'dialog' };
}

/**
 * Turns the rendered Markdown document into a PDF. `downloadDir` is the
 * download folder setting (null for the system downloads folder); `show` and
 * `hide` mount and unmount the print root. Inside the shell the shell's print
 * dialog opens (under a macOS user agent a Save dialog first, and the shell
 * writes the file); in a browser the browser's own.
 */
export async function exportPdf(
  name: string,
  downloadDir: string | null,
  show: () => void,
  hide: () => void,
): Promise<PdfExportResult> {
  if (isDesktop) {
    const shell = await import('./pdfShell');
    if (isMacUserAgent()) return shell.savePdfInShell(pdfFileName(name), downloadDir, show, hide, nextPaint);
    return printThroughDialog(show, hide, shell.printInShell);
  }
  return printThroughDialog(show, hide, () => window.print());
}
