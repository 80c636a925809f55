// The shell's path operations (loaded on first use, never in a browser).
import { shellBridge } from '../updates/shellBridge';

/** The user's downloads folder; rejects when the desktop names none. */
export async function downloadDir(): Promise<string> {
  return (await shellBridge().invoke('path.download_dir')) as string;
}

export async function join(...paths: string[]): Promise<string> {
  return (await shellBridge().invoke('path.join', { paths })) as string;
}
