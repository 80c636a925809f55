// Files of a job as a worker would store them, and the archive samples the
// viewer specs open. Every sample is made here, at test time.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { zipSync, type Zippable } from 'fflate';
import { backend } from './backend';
import { serviceInsert } from './data';

export interface SampleFile {
  path: string;
  bytes: Uint8Array | string;
}

const bytesOf = (b: Uint8Array | string) => (typeof b === 'string' ? new TextEncoder().encode(b) : b);

/** Stores a file under the job's output (or input) folder and records it, as a worker does. */
export async function storeArtifact(
  jobId: string,
  name: string,
  content: Uint8Array | string,
  kind: 'output' | 'input' = 'output',
): Promise<{ id: string; storage_path: string }> {
  const bytes = bytesOf(content);
  const path = `${jobId}/${kind}/${crypto.randomUUID()}-${name.replace(/[^A-Za-z0-9._-]+/g, '_')}`;
  const key = process.env.CORVANE_E2E_SERVICE_KEY!;
  const response = await fetch(`${backend.url}/storage/v1/object/job-artifacts/${path}`, {
    method: 'POST',
    headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/octet-stream' },
    body: Buffer.from(bytes),
  });
  if (!response.ok) throw new Error(`upload ${path}: ${response.status} ${await response.text()}`);
  const [row] = await serviceInsert<{ id: string; storage_path: string }>('job_artifacts', {
    job_id: jobId,
    kind,
    name,
    storage_path: path,
    size_bytes: bytes.byteLength,
  });
  return row;
}

/** A zip of the files; paths ending in "/" are folder entries. */
export function zipOf(files: SampleFile[]): Uint8Array {
  const entries = Object.create(null) as Zippable;
  for (const f of files) entries[f.path] = [bytesOf(f.bytes), { level: 6 }];
  return zipSync(entries);
}

/** A plain POSIX tar of the files. */
export function tarOf(files: SampleFile[]): Uint8Array {
  const blocks: Uint8Array[] = [];
  for (const f of files) {
    const data = bytesOf(f.bytes);
    const header = new Uint8Array(512);
    const put = (text: string, at: number, len: number) => header.set(new TextEncoder().encode(text).subarray(0, len), at);
    const octal = (n: number, len: number) => n.toString(8).padStart(len - 1, '0');
    put(f.path, 0, 100);
    put(octal(0o644, 8), 100, 8);
    put(octal(0, 8), 108, 8);
    put(octal(0, 8), 116, 8);
    put(octal(data.byteLength, 12), 124, 12);
    put(octal(1_700_000_000, 12), 136, 12);
    put('        ', 148, 8);
    put('0', 156, 1);
    put('ustar\u000000', 257, 8);
    const sum = header.reduce((a, b) => a + b, 0);
    put(`${octal(sum, 7)}\u0000`, 148, 8);
    blocks.push(header, data, new Uint8Array((512 - (data.byteLength % 512)) % 512));
  }
  blocks.push(new Uint8Array(1024));
  return Buffer.concat(blocks);
}

function inTempFolder<T>(files: SampleFile[], work: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-sample-'));
  try {
    for (const f of files) {
      mkdirSync(dirname(join(dir, 'in', f.path)), { recursive: true });
      writeFileSync(join(dir, 'in', f.path), bytesOf(f.bytes));
    }
    return work(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** An archive of the files in the given format, made with Node and Debian's tools. */
export function archiveOf(format: 'zip' | 'tar' | 'tar.gz' | 'tar.bz2' | 'tar.xz' | '7z', files: SampleFile[]): Uint8Array {
  switch (format) {
    case 'zip':
      return zipOf(files);
    case 'tar':
      return tarOf(files);
    case 'tar.gz':
      return gzipSync(tarOf(files));
    case 'tar.bz2':
      return execFileSync('bzip2', ['-c'], { input: tarOf(files) });
    case 'tar.xz':
      return execFileSync('xz', ['-c'], { input: tarOf(files) });
    case '7z':
      return inTempFolder(files, (dir) => {
        execFileSync('7zz', ['a', '-bd', '-y', join(dir, 'out.7z'), '.'], { cwd: join(dir, 'in'), stdio: 'ignore' });
        return readFileSync(join(dir, 'out.7z'));
      });
  }
}

/** A zip whose entries are encrypted with a password (Info-ZIP). */
export function encryptedZip(files: SampleFile[]): Uint8Array {
  return inTempFolder(files, (dir) => {
    execFileSync('zip', ['-q', '-r', '-P', 'secret', join(dir, 'out.zip'), '.'], { cwd: join(dir, 'in') });
    return readFileSync(join(dir, 'out.zip'));
  });
}

/** The Markdown report the viewer specs read: GitHub extensions, links and raw HTML. */
export const SAMPLE_MARKDOWN = [
  '# Sample report',
  '',
  '| Part | Size |',
  '|---|---|',
  '| flange | 120 × 80 |',
  '',
  '- [x] checked',
  '- [ ] open point',
  '',
  '~~old~~ new',
  '',
  '```python',
  'print("hello")',
  '```',
  '',
  'See [the standard](https://example.com/iso-273) or [mail us](mailto:team@example.com) or [the notes](notes.md).',
  '',
  'Press <kbd>F5</kbd> and <b>never</b> run <script>window.__ran = true</script>.',
  '',
].join('\n');
