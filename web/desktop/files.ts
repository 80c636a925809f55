// Saving files inside the desktop shell, and the name rules that both the shell and
// the browser branch use. Nothing here touches React or the design system, so the
// shell's own tests can load it on a plain page.

export interface SaveOptions {
  /** Folder to save into; null for the system downloads folder. */
  dir: string | null;
  /** Always ask where to save. */
  ask: boolean;
}

/** Longest file name (in UTF-8 bytes) that common file systems accept. */
export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();
const byteLength = (s: string) => utf8.encode(s).length;

/** Splits a file name at its extension: the last dot, unless it is the first character. */
function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

/** The longest prefix of `text` of at most `maxBytes` UTF-8 bytes that ends between two characters. */
function cutToBytes(text: string, maxBytes: number): string {
  let used = 0;
  let end = 0;
  for (const ch of text) {
    const size = byteLength(ch);
    if (used + size > maxBytes) break;
    used += size;
    end += ch.length;
  }
  return text.slice(0, end);
}

/**
 * Shortens a file name to what file systems accept, keeping its extension and
 * never splitting a character; a name that fits is returned unchanged.
 */
export function fitFileName(name: string, maxBytes: number = MAX_FILE_NAME_BYTES): string {
  if (byteLength(name) <= maxBytes) return name;
  const [base, ext] = splitExtension(name);
  const extBytes = byteLength(ext);
  if (ext && extBytes < maxBytes) {
    const cutBase = cutToBytes(base, maxBytes - extBytes).trimEnd();
    if (cutBase) return cutBase + ext;
  }
  return cutToBytes(name, maxBytes).trimEnd();
}

/**
 * A name that is safe as the last component of a path: the last piece after
 * any slash or backslash, control characters and `: * ? " < > |` replaced by
 * `_`, leading dots removed, trimmed, `download` when nothing is left, and cut
 * to 255 bytes (extension kept).
 */
export function sanitizeFileName(name: string): string {
  const last = name.split(/[/\\]/).pop() ?? '';
  // eslint-disable-next-line no-control-regex
  const cleaned = last.replace(/[\u0000-\u001f:*?"<>|]/g, '_').replace(/^\.+/, '').trim();
  return cleaned ? fitFileName(cleaned) : 'download';
}

/** The file-system operations `uniquePath` needs (the shell's path and fs modules). */
export interface PathOps {
  join(folder: string, name: string): Promise<string>;
  exists(path: string): Promise<boolean>;
}

/**
 * The first path in `folder` that does not exist yet: the name itself, then
 * `base (2)ext`, `base (3)ext`, … (each still within the file-name limit).
 */
export async function uniquePath(folder: string, name: string, ops: PathOps): Promise<string> {
  const [base, ext] = splitExtension(name);
  for (let k = 1; ; k += 1) {
    const candidate = k === 1 ? name : fitNumbered(base, ` (${k})`, ext);
    const path = await ops.join(folder, candidate);
    if (!(await ops.exists(path))) return path;
  }
}

function fitNumbered(base: string, suffix: string, ext: string): string {
  const name = base + suffix + ext;
  if (byteLength(name) <= MAX_FILE_NAME_BYTES) return name;
  const room = MAX_FILE_NAME_BYTES - byteLength(suffix + ext);
  return room > 0 ? cutToBytes(base, room) + suffix + ext : fitFileName(name);
}

type PathModule = typeof import('./platform/path');
type FsModule = typeof import('./platform/fs');
type DialogModule = typeof import('./platform/dialog');
type OpenerModule = typeof import('./platform/opener');

let pathModule: Promise<PathModule> | null = null;
let fsModule: Promise<FsModule> | null = null;
let dialogModule: Promise<DialogModule> | null = null;
let openerModule: Promise<OpenerModule> | null = null;
const loadPath = () => (pathModule ??= import('./platform/path'));
const loadFs = () => (fsModule ??= import('./platform/fs'));
const loadDialog = () => (dialogModule ??= import('./platform/dialog'));
export const loadOpener = () => (openerModule ??= import('./platform/opener'));

/** The downloads folder the desktop names; rejects when it names none. */
export async function shellDownloadDir(): Promise<string> {
  return (await loadPath()).downloadDir();
}

/** What a save inside the shell needs of the platform. */
export interface ShellFiles {
  downloadDir(): Promise<string>;
  join(folder: string, name: string): Promise<string>;
  exists(path: string): Promise<boolean>;
  writeFile(path: string, data: Uint8Array, options?: { createNew?: boolean }): Promise<void>;
  saveDialog(defaultPath: string): Promise<string | null>;
}

/** The shell's answer when a file that must be new exists already. */
export const FILE_EXISTS_ERROR = 'the file already exists';

export async function shellFiles(): Promise<ShellFiles> {
  const [dialog, fs, path] = await Promise.all([loadDialog(), loadFs(), loadPath()]);
  return {
    downloadDir: path.downloadDir,
    join: (folder, name) => path.join(folder, name),
    exists: fs.exists,
    writeFile: fs.writeFile,
    saveDialog: (defaultPath) => dialog.save({ defaultPath }),
  };
}

/** Writes under the first free name; a name taken meanwhile by another save moves on to the next. */
async function writeFree(files: ShellFiles, folder: string, name: string, data: Uint8Array): Promise<string> {
  for (;;) {
    const path = await uniquePath(folder, name, files);
    try {
      await files.writeFile(path, data, { createNew: true });
      return path;
    } catch (err) {
      if (err !== FILE_EXISTS_ERROR) throw err;
    }
  }
}

/**
 * The shell's save: into the folder (the option, else the downloads folder) under
 * the first free name, unless the user asked to be asked; the Save dialog at the
 * folder and the cleaned name when that fails or was asked for, in the home folder
 * when the desktop names no downloads folder. Answers the written path, or null when
 * the user cancelled; only a failure after the user chose a path rejects.
 */
export async function saveInShell(files: ShellFiles, blob: Blob, name: string, options: SaveOptions): Promise<string | null> {
  const cleaned = sanitizeFileName(name);
  let folder = options.dir;
  if (folder === null) {
    try {
      folder = await files.downloadDir();
    } catch (err) {
      console.warn('The desktop names no downloads folder; asking where to save', err);
    }
  }
  const data = new Uint8Array(await blob.arrayBuffer());
  if (!options.ask && folder !== null) {
    try {
      return await writeFree(files, folder, cleaned, data);
    } catch (err) {
      console.warn('Saving to the download folder failed; asking where to save', err);
    }
  }
  let defaultPath = cleaned;
  if (folder !== null) defaultPath = await files.join(folder, cleaned).catch(() => cleaned);
  const chosen = await files.saveDialog(defaultPath);
  if (chosen === null) return null;
  await files.writeFile(chosen, data);
  return chosen;
}

/**
 * Chooses a folder (it and everything below it become writable for the saves);
 * null when the user cancelled or the dialog answered anything but one path.
 */
export async function pickFolder(start: string | null): Promise<string | null> {
  const dialog = await loadDialog();
  const chosen = await dialog.open({ directory: true, recursive: true, ...(start !== null ? { defaultPath: start } : {}) });
  return typeof chosen === 'string' ? chosen : null;
}

/** Shows a saved file in the desktop's file manager. */
export async function revealInFolder(path: string): Promise<void> {
  await (await loadOpener()).revealItemInDir(path);
}

/** Opens an http or https address with the system's default handler. */
export async function openInShell(url: string): Promise<void> {
  await (await loadOpener()).openUrl(url);
}
