// The shell's file dialogs (loaded on first use, never in a browser). What the user
// chooses becomes reachable for the file operations.
import { shellBridge } from '../updates/shellBridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The chosen path, or null when the user cancelled. */
export async function save(options: { defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  return (await shellBridge().invoke('dialog.save', options)) as string | null;
}

/** The chosen file or folder, or null when the user cancelled. */
export async function open(
  options: { directory?: boolean; recursive?: boolean; defaultPath?: string } = {},
): Promise<string | string[] | null> {
  return (await shellBridge().invoke('dialog.open', options)) as string | string[] | null;
}
