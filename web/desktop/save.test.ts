// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  FILE_EXISTS_ERROR,
  REVOKE_AFTER_MS,
  fitFileName,
  sanitizeFileName,
  saveBlob,
  saveInShell,
  uniquePath,
  type PathOps,
  type ShellFiles,
} from './save';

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

// A folder of the shell as the save sees it: files by path, a dialog that answers as told.
function fakeShell(opts: { present?: string[]; downloads?: string | null; dialog?: string | null; failWrite?: string } = {}) {
  const files = new Map<string, Uint8Array>((opts.present ?? []).map((p) => [p, new Uint8Array()]));
  const dialogs: string[] = [];
  const existsCalls: string[] = [];
  const shell: ShellFiles = {
    downloadDir: async () => {
      if (opts.downloads === null) throw 'the desktop names no downloads folder';
      return opts.downloads ?? '/home/u/Downloads';
    },
    join: async (folder, name) => `${folder}/${name}`,
    exists: async (path) => {
      existsCalls.push(path);
      return files.has(path);
    },
    writeFile: async (path, data, options) => {
      if (opts.failWrite && path.startsWith(opts.failWrite)) throw `could not write ${path}: Permission denied`;
      if (options?.createNew && files.has(path)) throw FILE_EXISTS_ERROR;
      files.set(path, data);
    },
    saveDialog: async (defaultPath) => {
      dialogs.push(defaultPath);
      return opts.dialog === undefined ? null : opts.dialog;
    },
  };
  return { shell, files, dialogs, existsCalls };
}

describe('saveBlob inside the shell', () => {
  afterEach(() => vi.restoreAllMocks());
  // jsdom's Blob cannot read itself back; the page's can.
  const blob = () => Object.assign(new Blob(['%PDF-1.7 x']), { arrayBuffer: async () => new TextEncoder().encode('%PDF-1.7 x').buffer });

  it('writes into the downloads folder under the first free name, with no dialog', async () => {
    const f = fakeShell({ present: ['/home/u/Downloads/report.pdf'] });
    expect(await saveInShell(f.shell, blob(), 'a/report.pdf', { dir: null, ask: false })).toBe(
      '/home/u/Downloads/report (2).pdf',
    );
    expect(new TextDecoder().decode(f.files.get('/home/u/Downloads/report (2).pdf'))).toBe('%PDF-1.7 x');
    expect(f.dialogs).toEqual([]);
  });

  it('moves on to the next number when another save took the free name meanwhile', async () => {
    const f = fakeShell();
    const race = f.shell.exists;
    let first = true;
    f.shell.exists = async (path) => {
      const answer = await race(path);
      if (first) {
        first = false;
        f.files.set(path, new Uint8Array()); // written by someone else after the check
      }
      return answer;
    };
    expect(await saveInShell(f.shell, blob(), 'r.txt', { dir: '/x', ask: false })).toBe('/x/r (2).txt');
  });

  it('always-ask opens the dialog at once at the folder and the cleaned name', async () => {
    const f = fakeShell({ dialog: '/elsewhere/chosen.pdf' });
    expect(await saveInShell(f.shell, blob(), 'what?.pdf', { dir: '/chosen', ask: true })).toBe('/elsewhere/chosen.pdf');
    expect(f.existsCalls).toEqual([]);
    expect(f.dialogs).toEqual(['/chosen/what_.pdf']);
    expect(f.files.has('/elsewhere/chosen.pdf')).toBe(true);
  });

  it('an unwritable folder warns and asks in that folder, with the cleaned (not the free) name', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const f = fakeShell({ present: ['/ro/a.txt'], failWrite: '/ro/', dialog: null });
    expect(await saveInShell(f.shell, blob(), 'a.txt', { dir: '/ro', ask: false })).toBeNull();
    expect(warn.mock.calls[0][0]).toBe('Saving to the download folder failed; asking where to save');
    expect(f.dialogs).toEqual(['/ro/a.txt']);
  });

  it('with no downloads folder named, the dialog opens with the bare name (the shell starts it at home)', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const f = fakeShell({ downloads: null, dialog: '/home/u/x.zip' });
    expect(await saveInShell(f.shell, blob(), 'x.zip', { dir: null, ask: false })).toBe('/home/u/x.zip');
    expect(f.dialogs).toEqual(['x.zip']);
  });

  it('a failed write after the user chose a path rejects', async () => {
    const f = fakeShell({ dialog: '/ro/mine.txt', failWrite: '/ro/' });
    await expect(saveInShell(f.shell, blob(), 'mine.txt', { dir: '/ro', ask: true })).rejects.toMatch(
      /Permission denied/,
    );
  });
});
