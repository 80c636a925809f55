// The shell's page-side bridge, reached only through the update client's lazy import.
import { BRIDGE_GLOBAL } from '../bridge';

export interface ShellChannel {
  readonly id: number;
  onmessage: ((message: unknown) => void) | null;
  close(): void;
}

export interface ShellBridge {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
}

export function shellBridge(): ShellBridge {
  const bridge = (window as unknown as Record<string, ShellBridge | undefined>)[BRIDGE_GLOBAL];
  if (!bridge) throw new Error('the desktop shell is not available');
  return bridge;
}
