import { unzipSync, strFromU8, strToU8, type UnzipFileInfo } from 'fflate';
import { describe, expect, it } from 'vitest';
import { buildZip, zipEntryNames, zipEntryPath, type ZipEntry } from './zip';

describe('zipEntryPath', () => {
  it.each([
    ['report.md', 'report.md'],
    ['out/../report.md', 'report.md'],
    ['a/b/../../c.txt', 'c.txt'],
    ['a/../../../c.txt', 'c.txt'],
    ['a\\b.txt', 'a/b.txt'],
    ['/etc/passwd', 'etc/passwd'],
    ['../../x', 'x'],
    ['a//b\\\\c', 'a/b/c'],
    ['./a/./b', 'a/b'],
    ['..', 'file'],
    ['', 'file'],
    ['/\\/', 'file'],
    ['...', '...'],
  ])('%j -> %j', (name, expected) => {
    expect(zipEntryPath(name)).toBe(expected);
  });
});

describe('zipEntryNames', () => {
  it.each([
    [['report.md', 'out/../report.md'], ['report.md', 'report (2).md']],
    [['a.txt', 'a.txt', 'a.txt'], ['a.txt', 'a (2).txt', 'a (3).txt']],
    // The name " (2)" would make is already taken by a real output.
    [['a.txt', 'a (2).txt', 'a.txt'], ['a.txt', 'a (2).txt', 'a (3).txt']],
    [['README', 'README'], ['README', 'README (2)']],
    [['.env', '.env'], ['.env', '.env (2)']],
    [['x.tar.gz', 'x.tar.gz'], ['x.tar.gz', 'x.tar (2).gz']],
    // The dot of a folder does not start an extension.
    [['v1.2/notes', 'v1.2/notes'], ['v1.2/notes', 'v1.2/notes (2)']],
    [['dir/a.md', 'dir\\a.md'], ['dir/a.md', 'dir/a (2).md']],
  ])('%j -> %j', (names, expected) => {
    expect(zipEntryNames(names)).toEqual(expected);
  });
});

function entries(zipBytes: Uint8Array): { infos: UnzipFileInfo[]; files: Record<string, Uint8Array> } {
  const infos: UnzipFileInfo[] = [];
  const files = unzipSync(zipBytes, {
    filter: (f) => {
      infos.push(f);
      return true;
    },
  });
  return { infos, files };
}

describe('buildZip', () => {
  const t = '2025-03-01T12:00:00.000Z';
  const text = (s: string) => strToU8(s);

  it('names, contents and levels of the outputs of a job', async () => {
    const input: ZipEntry[] = [
      { name: 'report.md', bytes: text('# one\n'.repeat(50)), mtime: t },
      { name: 'out/../report.md', bytes: text('# two\n'.repeat(50)), mtime: t },
      { name: 'a\\b.txt', bytes: text('b'.repeat(500)), mtime: t },
      { name: 'model.STEP', bytes: text('ISO-10303-21;'.repeat(40)), mtime: t },
      { name: 'bundle.tar.gz', bytes: text('z'.repeat(400)), mtime: t },
      { name: 'photo.JPeG', bytes: text('j'.repeat(400)), mtime: t },
      { name: 'drawing.dxf', bytes: text('0\nSECTION\n'.repeat(40)), mtime: t },
      { name: '__proto__', bytes: text('not special'), mtime: t },
    ];
    const { infos, files } = entries(await buildZip(input));
    expect(infos.map((i) => [i.name, i.compression])).toEqual([
      ['report.md', 8],
      ['report (2).md', 8],
      ['a/b.txt', 8],
      ['model.STEP', 0],
      ['bundle.tar.gz', 0],
      ['photo.JPeG', 0],
      ['drawing.dxf', 8],
      ['__proto__', 8],
    ]);
    expect(strFromU8(files['report (2).md'])).toBe('# two\n'.repeat(50));
    expect(strFromU8(files['a/b.txt'])).toBe('b'.repeat(500));
    expect(Object.getOwnPropertyNames(files)).toContain('__proto__');
  });

  // Starting the worker takes seconds on a busy machine.
  it('deflates large entries (in a worker) and keeps them intact', async () => {
    const big = new Uint8Array(300_000).map((_, i) => (i * 7) % 251);
    const { infos, files } = entries(await buildZip([{ name: 'big.bin', bytes: big, mtime: t }]));
    expect(infos[0].compression).toBe(8);
    expect(files['big.bin']).toEqual(big);
  }, 30_000);

  it('an empty list gives an empty archive', async () => {
    expect(Object.keys(entries(await buildZip([])).files)).toEqual([]);
  });

  it('an unreadable time does not break the zip', async () => {
    const { files } = entries(await buildZip([{ name: 'a.txt', bytes: text('a'), mtime: 'garbage' }]));
    expect(strFromU8(files['a.txt'])).toBe('a');
  });
});
