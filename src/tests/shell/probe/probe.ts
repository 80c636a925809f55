// The web client's desktop code for files and links, bundled on its own so that the
// shell's tests can run it on the fixture page in the real shell.
import { openInShell, pickFolder, revealInFolder, saveInShell, shellFiles } from '../../../../web/desktop/files';

export async function save(text: string, name: string, dir: string | null, ask: boolean): Promise<string | null> {
  return saveInShell(await shellFiles(), new Blob([text]), name, { dir, ask });
}

export { openInShell as openExternal, pickFolder, revealInFolder };
export { printInShell } from '../../../../web/desktop/pdfShell';
