// The shell's file operations, limited to the downloads folder and what the user chose
// in a dialog (loaded on first use, never in a browser).
import { shellBridge } from '../updates/shellBridge';

/** The shell's refusal when a file that must be new already exists. */
export const FILE_EXISTS_ERROR = 'the file already exists';

export interface FileStat {
  size: number;
  /** Modification time in ms, or null when the system has none. */
  mtime: number | null;
  isFile: boolean;
  isDirectory: boolean;
}

export async function exists(path: string): Promise<boolean> {
  return (await shellBridge().invoke('fs.exists', { path })) as boolean;
}

export async function stat(path: string): Promise<FileStat> {
  return (await shellBridge().invoke('fs.stat', { path })) as FileStat;
}

/**
 * Writes the whole content; the name never holds a partial file. With `createNew` an
 * existing file is left alone and the write rejects with FILE_EXISTS_ERROR.
 */
export async function writeFile(path: string, data: Uint8Array, options: { createNew?: boolean } = {}): Promise<void> {
  const headers: Record<string, string> = { 'x-path': encodeURIComponent(path) };
  if (options.createNew) headers['x-create-new'] = '1';
  await shellBridge().invoke('fs.write_file', data, { headers });
}
