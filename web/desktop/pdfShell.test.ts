// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBAL } from './bridge';
import { installFakeShell } from './updates/fakeShell';
import { PDF_FILE_WAIT_MS, PDF_NOT_WRITTEN, savePdfInShell, waitForPdfFile, type PdfFileState } from './pdfShell';

afterEach(() => {
  vi.useRealTimers();
  delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
});

/** A stat that answers the given states in turn (null: no file), then the last one forever. */
function statSequence(states: (PdfFileState | null)[]) {
  let i = 0;
  return vi.fn(async () => {
    const state = states[Math.min(i, states.length - 1)];
    i += 1;
    if (state === null) throw 'no such file';
    return state;
  });
}

/** Runs the wait under fake timers; answers when it settled (ms) and how. */
async function settle(before: number | null, states: (PdfFileState | null)[]) {
  vi.useFakeTimers();
  const start = Date.now();
  let outcome: { ok: boolean; at: number; error?: unknown } | null = null;
  waitForPdfFile('/dl/x.pdf', before, PDF_FILE_WAIT_MS, statSequence(states)).then(
    () => (outcome = { ok: true, at: Date.now() - start }),
    (error: unknown) => (outcome = { ok: false, at: Date.now() - start, error }),
  );
  for (let t = 0; t <= PDF_FILE_WAIT_MS + 500 && outcome === null; t += 250) await vi.advanceTimersByTimeAsync(250);
  return outcome!;
}

describe('waitForPdfFile', () => {
  it.each<[string, number | null, (PdfFileState | null)[], number]>([
    ['a new file, complete once its size holds', null, [null, { size: 0, mtime: 5 }, { size: 4, mtime: 5 }, { size: 9, mtime: 6 }, { size: 9, mtime: 6 }], 1250],
    ['no modification time counts as 0', null, [{ size: 3, mtime: null }, { size: 3, mtime: null }], 500],
    ['an older file counts only once it changed', 1000, [{ size: 7, mtime: 1000 }, { size: 7, mtime: 1000 }, { size: 7, mtime: 1001 }, { size: 7, mtime: 1001 }], 1000],
  ])('%s', async (_name, before, states, at) => {
    expect(await settle(before, states)).toEqual({ ok: true, at });
  });

  it.each<[string, number | null, (PdfFileState | null)[]]>([
    ['never written', null, [null]],
    ['stays empty', null, [{ size: 0, mtime: 9 }]],
    ['never newer than before', 1000, [{ size: 7, mtime: 1000 }]],
  ])('%s: fails after a minute', async (_name, before, states) => {
    const outcome = await settle(before, states);
    expect(outcome.ok).toBe(false);
    expect(outcome.at).toBeGreaterThanOrEqual(PDF_FILE_WAIT_MS);
    expect(String(outcome.error)).toContain(PDF_NOT_WRITTEN);
  });
});

describe('the save path', () => {
  const paint = async () => {};

  it('asks in the downloads folder with a PDF filter, prints into the file and waits for it', async () => {
    let written = false;
    const calls = installFakeShell({
      'path.download_dir': () => '/home/u/Downloads',
      'path.join': (args) => (args as { paths: string[] }).paths.join('/'),
      'dialog.save': () => '/home/u/Downloads/Report.pdf',
      'fs.stat': () => {
        if (!written) throw 'no such file';
        return { size: 1234, mtime: 5 };
      },
      export_pdf: () => {
        written = true;
        return 'printDialog';
      },
    });
    const steps: string[] = [];
    const answer = await savePdfInShell('Report.pdf', null, () => steps.push('show'), () => steps.push('hide'), paint);
    expect(answer).toEqual({ kind: 'saved', path: '/home/u/Downloads/Report.pdf' });
    expect(steps).toEqual(['show', 'hide']);
    expect(calls.find((c) => c.command === 'dialog.save')?.args).toEqual({
      defaultPath: '/home/u/Downloads/Report.pdf',
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
    expect(calls.find((c) => c.command === 'export_pdf')?.args).toEqual({ path: '/home/u/Downloads/Report.pdf' });
  });

  it('a cancelled Save dialog answers null and shows nothing', async () => {
    installFakeShell({ 'path.join': () => '/x/a.pdf', 'dialog.save': () => null });
    const show = vi.fn();
    expect(await savePdfInShell('a.pdf', '/x', show, () => {}, paint)).toBeNull();
    expect(show).not.toHaveBeenCalled();
  });

  it('a failing print hides the print root and reaches the caller', async () => {
    installFakeShell({
      'path.join': () => '/x/a.pdf',
      'dialog.save': () => '/x/a.pdf',
      'fs.stat': () => {
        throw 'no such file';
      },
      export_pdf: () => {
        throw 'the window main is closed';
      },
    });
    const hide = vi.fn();
    await expect(savePdfInShell('a.pdf', '/x', () => {}, hide, paint)).rejects.toBe('the window main is closed');
    expect(hide).toHaveBeenCalledOnce();
  });
});

describe('exportPdf inside the shell', () => {
  it("opens the shell's print dialog and hides the print root once printing ended", async () => {
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      setTimeout(() => cb(0), 0);
      return 0;
    });
    const calls = installFakeShell({ export_pdf: () => 'printDialog' });
    vi.resetModules();
    const { exportPdf } = await import('./pdf');
    const steps: string[] = [];
    const answer = await exportPdf('Report.md', '/dl', () => steps.push('show'), () => steps.push('hide'));
    expect(answer).toEqual({ kind: 'dialog' });
    expect(calls.map((c) => [c.command, c.args])).toEqual([['export_pdf', { path: null }]]);
    expect(steps).toEqual(['show']);
    window.dispatchEvent(new Event('afterprint'));
    await Promise.resolve();
    expect(steps).toEqual(['show', 'hide']);
    vi.restoreAllMocks();
  });
});
