// Saving downloaded files and opening links.
//
// Inside the desktop shell the bytes are written into the download folder under
// the first free name (a Save dialog when that fails or when the user asked to
// be asked), and links open in the system's browser. In a browser the bytes go
// to the browser's own download and links open in a new tab without an opener.
import type { TFunction } from 'i18next';
import { createElement } from 'react';
import { IxLinkButton, showToast } from '@siemens/ix-react';
import { isDesktop } from './chrome';
import { openInShell, revealInFolder, saveInShell, sanitizeFileName, shellDownloadDir, shellFiles, type SaveOptions } from './files';

export {
  FILE_EXISTS_ERROR,
  MAX_FILE_NAME_BYTES,
  fitFileName,
  pickFolder,
  revealInFolder,
  sanitizeFileName,
  saveInShell,
  uniquePath,
  type PathOps,
  type SaveOptions,
  type ShellFiles,
} from './files';

/** The system downloads folder; null in a browser, where the browser decides. */
export async function defaultDownloadDir(): Promise<string | null> {
  if (!isDesktop) return null;
  return shellDownloadDir();
}

/** How long the object URL of a browser download stays valid after the click. */
export const REVOKE_AFTER_MS = 10_000;

/**
 * Saves bytes under a cleaned file name. Inside the shell see `saveInShell`. In a
 * browser: a download link is clicked and the cleaned name is the answer (the
 * options are not used there).
 */
export async function saveBlob(blob: Blob, name: string, options: SaveOptions): Promise<string | null> {
  if (isDesktop) return saveInShell(await shellFiles(), blob, name, options);
  const cleaned = sanitizeFileName(name);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = cleaned;
  link.rel = 'noopener';
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  return cleaned;
}

/** The link button of the saved notice inside the shell. */
function showInFolderAction(t: TFunction, path: string) {
  return createElement(
    IxLinkButton,
    { className: 'mr-show-in-folder', onClick: () => void revealInFolder(path).catch(() => {}) },
    t('job.showInFolder'),
  );
}

/** The saved notice (a success toast); callers show it only for a non-empty save result. */
export function notifySaved(t: TFunction, path: string, message?: string): void {
  void showToast({
    type: 'success',
    message: message ?? t('job.downloaded', { path }),
    ...(isDesktop ? { action: showInFolderAction(t, path) } : {}),
  });
}

/** Opens a link with the system's handler: in a browser a new tab without an opener. */
export async function openExternal(url: string): Promise<void> {
  if (isDesktop) {
    await openInShell(url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
