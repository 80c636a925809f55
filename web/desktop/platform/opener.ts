// The shell's opener (loaded on first use, never in a browser).
import { shellBridge } from '../updates/shellBridge';

/** Opens an http or https address with the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  await shellBridge().invoke('opener.open_url', { url });
}

/** Shows the item in the desktop's file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await shellBridge().invoke('opener.reveal_item_in_dir', { paths: [path] });
}
