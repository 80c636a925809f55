import { describe, expect, it, vi } from 'vitest';

// The library's worker is browser-only: archives opened here talk to a stand-in
// client (`useClient`) through the library's own reader. The spy proves that
// the size limit never opens an archive.
const opened = vi.fn();
vi.mock('libarchive.js', async (importOriginal) => {
  const real = await importOriginal<typeof import('libarchive.js')>();
  return {
    Archive: {
      init: (options: Parameters<typeof real.Archive.init>[0]) => real.Archive.init(options),
      open: (file: File) => {
        opened(file);
        return real.Archive.open(file);
      },
    },
  };
});
vi.mock('libarchive.js/dist/worker-bundle.js?worker', () => ({ default: class {} }));

const {
  ArchiveError,
  MAX_ARCHIVE_ENTRIES,
  MAX_VIEWER_FILE_BYTES,
  MAX_MARKDOWN_BYTES,
  decodeMarkdownText,
  entriesFromListing,
  isArchiveName,
  isViewableEntry,
  listArchiveEntries,
  readArchiveEntry,
  viewerKind,
  archiveSummary,
  entryMeta,
  unreadableUnlessOurs,
  WORKER_FAILED,
} = await import('./archive');
const { Archive } = await import('libarchive.js');

/** Archives opened from now on list `raw` (as the library's worker lists entries). */
function useClient(raw: { path: string; size: number; type: string }[]) {
  class StandInClient {
    constructor(ready: () => void) {
      ready();
    }
    open(_file: File, opened: () => void) {
      opened();
    }
    hasEncryptedData() {
      return false;
    }
    listFiles() {
      return raw.map((e) => ({ ...e, fileName: e.path.slice(e.path.lastIndexOf('/') + 1), lastModified: 0 }));
    }
  }
  Archive.init({ getWorker: () => ({ terminate() {} }), createClient: () => StandInClient });
}

describe('names', () => {
  it.each([
    ['x.STP', 'step', false],
    ['x.Step', 'step', false],
    ['x.dxf', 'dxf', false],
    ['x.MARKDOWN', 'markdown', false],
    ['docs/Readme.MD', 'markdown', false],
    ['x.step.txt', null, false],
    ['x.TAR.GZ', null, true],
    ['x.tbz2', null, true],
    ['x.gz', null, false],
    ['bundle.zip', null, true],
    ['a.7z', null, true],
    ['a.RAR', null, true],
    ['a.txz', null, true],
    ['a.tgz', null, true],
    ['a.tar.bz2', null, true],
    ['a.tar.xz', null, true],
    ['a.tar', null, true],
    ['zip', null, false],
  ])('%s: viewer %s, archive %s', (name, kind, archive) => {
    expect(viewerKind(name)).toBe(kind);
    expect(isArchiveName(name)).toBe(archive);
  });
});

describe('decodeMarkdownText', () => {
  it.each<[string, Uint8Array, string]>([
    ['UTF-8', new TextEncoder().encode('# 标题'), '# 标题'],
    ['UTF-8 with a byte-order mark', new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('# 标题')]), '# 标题'],
    // "# 中文标题" in GBK.
    ['GBK', new Uint8Array([0x23, 0x20, 0xd6, 0xd0, 0xce, 0xc4, 0xb1, 0xea, 0xcc, 0xe2]), '# 中文标题'],
    ['empty', new Uint8Array(), ''],
  ])('%s', (_label, bytes, text) => {
    expect(decodeMarkdownText(bytes)).toBe(text);
  });
});

const file = (path: string, size = 1) => ({ path, size, type: 'FILE' });

describe('entriesFromListing', () => {
  it('lists files only, in locale order, the first of a repeated path', () => {
    const listed = entriesFromListing([
      file('B.md'),
      { path: 'docs/', size: 0, type: 'DIR' },
      file('a.md'),
      file('_x.md'),
      file('10.md'),
      file('9.md'),
      file('é.md'),
      file('a.md', 99),
      { path: 'link', size: 0, type: 'SYMBOLIC_LINK' },
    ]);
    const expected = ['_x.md', '10.md', '9.md', 'a.md', 'B.md', 'é.md'].sort((x, y) => x.localeCompare(y));
    expect(listed.map((e) => e.path)).toEqual(expected);
    expect(listed.find((e) => e.path === 'a.md')?.size).toBe(1);
    // Not code-point order, where "B.md" would come before "a.md".
    expect(listed.findIndex((e) => e.path === 'a.md')).toBeLessThan(listed.findIndex((e) => e.path === 'B.md'));
  });

  it('names that look like paths or object keys are plain rows and change no object', async () => {
    // Walked as a tree of object keys, `__proto__/...` and `constructor/prototype/...`
    // land on the prototype of every object: the last segment would become a
    // property there, or replace the one of that name.
    const names = ['__proto__/hasOwnProperty', '__proto__/via-proto.md', 'constructor/prototype/via-constructor.md', '../../x', 'a\u0000b'];
    const prototype = Object.getOwnPropertyDescriptors(Object.prototype);
    useClient(names.map((path) => file(path)));
    try {
      const listed = await listArchiveEntries(new ArrayBuffer(8), 'names.zip');
      expect(listed.map((e) => e.path).sort()).toEqual([...names].sort());
      expect(Object.getOwnPropertyDescriptors(Object.prototype)).toEqual(prototype);
      expect(Object.getOwnPropertyNames(Object.prototype).sort()).toEqual(Object.keys(prototype).sort());
      const plain: Record<string, unknown> = {};
      expect([plain['via-proto.md'], plain['via-constructor.md'], plain.hasOwnProperty]).toEqual([undefined, undefined, prototype.hasOwnProperty.value]);
    } finally {
      // Mend the prototype for the rest of the run should the check have failed.
      for (const key of Object.getOwnPropertyNames(Object.prototype)) if (!(key in prototype)) delete (Object.prototype as Record<string, unknown>)[key];
      Object.defineProperties(Object.prototype, prototype);
    }
  });

  it.each([
    [MAX_ARCHIVE_ENTRIES, true],
    [MAX_ARCHIVE_ENTRIES + 1, false],
  ])('%i files listed: %s', (n, ok) => {
    const raw = Array.from({ length: n }, (_, i) => file(`f${String(i).padStart(5, '0')}.txt`));
    if (ok) expect(entriesFromListing(raw)).toHaveLength(n);
    else expect(() => entriesFromListing(raw)).toThrow(new ArchiveError('tooMany'));
  });
});

describe('entry limits and listing texts', () => {
  it.each([
    [{ path: 'exact.dxf', size: MAX_VIEWER_FILE_BYTES }, true],
    [{ path: 'over.dxf', size: MAX_VIEWER_FILE_BYTES + 1 }, false],
    [{ path: 'notes.txt', size: 1 }, false],
    [{ path: 'model/box.STEP', size: 10 }, true],
    [{ path: 'long.markdown', size: MAX_MARKDOWN_BYTES }, true],
    [{ path: 'huge.MD', size: MAX_MARKDOWN_BYTES + 1 }, false],
    [{ path: 'plan.dxf', size: MAX_MARKDOWN_BYTES + 1 }, true],
  ])('%j viewable: %s', (entry, viewable) => {
    expect(isViewableEntry(entry)).toBe(viewable);
  });

  it.each([
    ['an entry over the extraction limit', { path: 'over.step', size: MAX_VIEWER_FILE_BYTES + 1 }],
    // 150 MiB of text from a 150 KB zip: refused before anything is inflated.
    ['a Markdown entry over its viewer\'s limit', { path: 'docs/huge.md', size: 150 * 1024 * 1024 }],
  ])('%s fails at once, without opening the archive', async (_label, entry) => {
    opened.mockClear();
    const error = await readArchiveEntry(new ArrayBuffer(8), 'a.zip', entry).catch((e) => e);
    expect(error).toBeInstanceOf(ArchiveError);
    expect(error.code).toBe('tooLarge');
    expect(error.message).toBe('tooLarge');
    expect(opened).not.toHaveBeenCalled();
  });

  it.each([
    [[{ path: 'big.step', size: 300 * 1024 * 1024 }, { path: 'small.md', size: 5 }, { path: 'x.txt', size: 5 }], { count: 3, viewable: 1 }],
    [[], { count: 0, viewable: 0 }],
  ])('summary of %j', (entries, summary) => {
    expect(archiveSummary(entries)).toEqual(summary);
  });

  it.each([
    [{ path: 'readme.md', size: 10 }, '10 B'],
    [{ path: 'docs/a/b.md', size: 10 }, 'docs/a · 10 B'],
    [{ path: '/top.md', size: 2048 }, '2.0 KB'],
  ])('meta of %j: %s', (entry, meta) => {
    expect(entryMeta(entry)).toBe(meta);
  });
});

describe('failures inside an open archive', () => {
  it('what the library raises is unreadable, its cause logged; our own failures stay', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const trap = new Error('table index is out of bounds');
    const shown = unreadableUnlessOurs(trap, 'broken.zip') as InstanceType<typeof ArchiveError>;
    expect(shown).toBeInstanceOf(ArchiveError);
    expect(shown.code).toBe('unreadable');
    expect(shown.cause).toBe(trap);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('"broken.zip" cannot be read'), trap);
    warn.mockClear();
    const own = [new ArchiveError('tooMany'), new Error(WORKER_FAILED)];
    for (const error of own) expect(unreadableUnlessOurs(error, 'a.zip')).toBe(error);
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
