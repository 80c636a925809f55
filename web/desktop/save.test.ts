// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { REVOKE_AFTER_MS, fitFileName, sanitizeFileName, saveBlob, uniquePath, type PathOps } from './save';

const bytes = (s: string) => new TextEncoder().encode(s).length;

describe('sanitizeFileName', () => {
  it.each([
    ['a/b\\c.txt', 'c.txt'],
    ['what: now?.md', 'what_ now_.md'],
    ['a*b.txt', 'a_b.txt'],
    ['"quoted" <x> |y|', '_quoted_ _x_ _y_'],
    ['.env', 'env'],
    ['...hidden', 'hidden'],
    ['...', 'download'],
    ['', 'download'],
    ['  spaced  ', 'spaced'],
    ['tab\there\nnew\u0000line', 'tab_here_new_line'],
    ['Bracket / Gear outputs.zip', 'Gear outputs.zip'],
    ['trailing/', 'download'],
    ['报告 最终版.pdf', '报告 最终版.pdf'],
  ])('%j -> %j', (name, expected) => {
    expect(sanitizeFileName(name)).toBe(expected);
  });

  it('cuts a long name to 255 bytes at a character boundary and keeps the extension', () => {
    const name = `${'汇'.repeat(120)} outputs.zip`; // 360 + 12 bytes
    const out = sanitizeFileName(name);
    expect(bytes(out)).toBeLessThanOrEqual(255);
    expect(out.endsWith('.zip')).toBe(true);
    expect(out).toBe(`${'汇'.repeat(83)}.zip`); // 249 + 4 bytes: an 84th character would not fit
  });
});

describe('fitFileName', () => {
  const emoji = '😀'; // 4 bytes, two UTF-16 units
  it.each<[string, string, number]>([
    ['short name stays', 'report.pdf', 255],
    ['ascii cut keeps the extension', `${'a'.repeat(300)}.pdf`, 255],
    ['never splits an emoji', `${emoji.repeat(70)}.md`, 255],
    ['an extension longer than the limit cuts the whole name', `x.${'e'.repeat(300)}`, 255],
    ['no extension', 'n'.repeat(400), 255],
    ['small limit', 'abcdef.txt', 8],
  ])('%s', (_label, name, max) => {
    const out = fitFileName(name, max);
    expect(bytes(out)).toBeLessThanOrEqual(max);
    expect(out).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])/); // no lone high surrogate
    if (bytes(name) <= max) expect(out).toBe(name);
  });

  it('keeps the extension when cutting', () => {
    expect(fitFileName(`${'a'.repeat(300)}.pdf`)).toBe(`${'a'.repeat(251)}.pdf`);
    expect(fitFileName('abcdef.txt', 8)).toBe('abcd.txt');
  });
});

describe('uniquePath', () => {
  const folder = (...present: string[]): PathOps => ({
    join: async (dir, name) => `${dir}/${name}`,
    exists: async (path) => present.includes(path.slice('/dl/'.length)),
  });
  it.each([
    ['report.pdf', ['report.pdf', 'report (2).pdf'], '/dl/report (3).pdf'],
    ['archive.tar.gz', ['archive.tar.gz'], '/dl/archive.tar (2).gz'],
    ['README', ['README'], '/dl/README (2)'],
    ['.env', ['.env'], '/dl/.env (2)'],
    ['fresh.txt', [], '/dl/fresh.txt'],
  ])('%s with %j present -> %s', async (name, present, expected) => {
    expect(await uniquePath('/dl', name, folder(...present))).toBe(expected);
  });

  it('a numbered name of a maximal name still fits', async () => {
    const name = `${'a'.repeat(251)}.pdf`;
    const path = await uniquePath('/dl', name, folder(name));
    expect(path).toBe(`/dl/${'a'.repeat(247)} (2).pdf`);
  });
});

describe('saveBlob in a browser', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('clicks a download link with the cleaned name and revokes the URL after 10 s', async () => {
    vi.useFakeTimers();
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = vi.fn(() => {
      created.push('blob:x');
      return 'blob:x';
    });
    URL.revokeObjectURL = vi.fn((u: string) => void revoked.push(u));
    const clicks: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this);
    });

    const answer = await saveBlob(new Blob(['zip']), 'Gear/Bracket outputs.zip', { dir: '/ignored', ask: true });
    expect(answer).toBe('Bracket outputs.zip');
    expect(clicks).toHaveLength(1);
    expect(clicks[0].download).toBe('Bracket outputs.zip');
    expect(clicks[0].href).toBe('blob:x');
    expect(clicks[0].isConnected).toBe(false);

    vi.advanceTimersByTime(REVOKE_AFTER_MS - 1);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(['blob:x']);
  });
});
