// The shell's page-side bridge, reached only through the desktop modules' lazy imports.
import { BRIDGE_GLOBAL } from '../bridge';

export interface ShellChannel {
  readonly id: number;
  onmessage: ((message: unknown) => void) | null;
  close(): void;
}

export interface ShellBridge {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
  /** Listens to an event that the shell sends to the page; answers the function that stops. */
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
}

export function shellBridge(): ShellBridge {
  const bridge = (window as unknown as Record<string, ShellBridge | undefined>)[BRIDGE_GLOBAL];
  if (!bridge) throw new Error('the desktop shell is not available');
  return bridge;
}
