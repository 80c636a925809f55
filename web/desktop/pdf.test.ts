// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AFTER_PRINT_TIMEOUT_MS, exportPdf, isMacUserAgent, pdfFileName } from './pdf';

describe('pdfFileName', () => {
  it.each([
    ['Report.MD', 'Report.pdf'],
    ['notes.markdown', 'notes.pdf'],
    ['readme.txt', 'readme.txt.pdf'],
    ['docs/a/b.md', 'b.pdf'],
    ['what: now?.md', 'what_ now_.pdf'],
    ['x.md.md', 'x.md.pdf'],
  ])('%s -> %s', (name, expected) => {
    expect(pdfFileName(name)).toBe(expected);
  });
});

describe('isMacUserAgent', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4)', true],
    ['Mozilla/5.0 (X11; Linux x86_64)', false],
    ['something mac lower case', false],
    ['iMac', true],
  ])('%s -> %s', (ua, mac) => {
    expect(isMacUserAgent(ua)).toBe(mac);
  });
});

describe('exportPdf in a browser', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function frames() {
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      setTimeout(() => cb(0), 0);
      return 0;
    });
  }

  it('shows the print root, prints, answers at once and hides only after printing ended', async () => {
    frames();
    const steps: string[] = [];
    const print = vi.spyOn(window, 'print').mockImplementation(() => void steps.push('print'));
    const answer = await exportPdf('Report.md', null, () => steps.push('show'), () => steps.push('hide'));
    expect(answer).toEqual({ kind: 'dialog' });
    expect(print).toHaveBeenCalledOnce();
    expect(steps).toEqual(['show', 'print']);
    window.dispatchEvent(new Event('afterprint'));
    await Promise.resolve();
    expect(steps).toEqual(['show', 'print', 'hide']);
    // A second end of printing does nothing more.
    window.dispatchEvent(new Event('afterprint'));
    await Promise.resolve();
    expect(steps).toEqual(['show', 'print', 'hide']);
  });

  it('hides after five minutes when the end of printing is never reported', async () => {
    vi.useFakeTimers();
    frames();
    vi.spyOn(window, 'print').mockImplementation(() => {});
    const hide = vi.fn();
    const answer = exportPdf('a.md', '/dl', () => {}, hide);
    await vi.advanceTimersByTimeAsync(10);
    await expect(answer).resolves.toEqual({ kind: 'dialog' });
    await vi.advanceTimersByTimeAsync(AFTER_PRINT_TIMEOUT_MS - 100);
    expect(hide).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(hide).toHaveBeenCalledOnce();
  });

  it('a failing print call reaches the caller and removes the print root', async () => {
    frames();
    vi.spyOn(window, 'print').mockImplementation(() => {
      throw new Error('no printing here');
    });
    const hide = vi.fn();
    await expect(exportPdf('a.md', null, () => {}, hide)).rejects.toThrow('no printing here');
    expect(hide).toHaveBeenCalledOnce();
  });
});
