// The shell's window operations (loaded on first use, never in a browser).
import { shellBridge } from '../updates/shellBridge';

export interface WindowHandle {
  readonly label: string;
}

/** The window that shows this page. */
export function currentWindow(): WindowHandle {
  return { label: 'main' };
}

const call = (command: string, handle: WindowHandle) => shellBridge().invoke(command, { label: handle.label });

export const minimize = async (w: WindowHandle) => void (await call('window.minimize', w));
export const toggleMaximize = async (w: WindowHandle) => void (await call('window.toggle_maximize', w));
export const close = async (w: WindowHandle) => void (await call('window.close', w));
export const isMaximized = async (w: WindowHandle) => (await call('window.is_maximized', w)) as boolean;

/** Calls `handler` after every resize of the window; answers the unsubscribe function. */
export function onResized(handler: () => void): Promise<() => void> {
  return shellBridge().listen('resized', () => handler());
}
