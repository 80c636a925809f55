import { BRIDGE_GLOBAL, DRAG_REGION_ATTRIBUTE } from './bridge';
import './window.css';

export type WindowChrome = 'frameless' | 'overlay' | 'browser';

/** True inside the desktop shell, which injects its bridge object before the page runs. */
export function detectDesktop(win: unknown = typeof window === 'undefined' ? undefined : window): boolean {
  if (typeof win !== 'object' || win === null) return false;
  const bridge = (win as Record<string, unknown>)[BRIDGE_GLOBAL];
  return bridge !== undefined && bridge !== null;
}

/** The chrome the page draws: none in a browser, all of it in the shell, all but the buttons under macOS. */
export function chromeFor(desktop: boolean, userAgent: string): WindowChrome {
  if (!desktop) return 'browser';
  return userAgent.includes('Mac OS X') || userAgent.includes('Macintosh') ? 'overlay' : 'frameless';
}

export const isDesktop: boolean = detectDesktop();
export const windowChrome: WindowChrome = chromeFor(
  isDesktop,
  typeof navigator === 'undefined' ? '' : navigator.userAgent,
);

/** Publishes the chrome mode on the root element; called once before the first render. */
export function applyWindowChrome(): void {
  document.documentElement.setAttribute('data-window-chrome', windowChrome);
}

/** The strip by which the window is moved on screens without an application header. */
export function WindowDragStrip() {
  if (windowChrome === 'browser') return null;
  return <div className="mr-window-strip" {...{ [DRAG_REGION_ATTRIBUTE]: 'true' }} />;
}
