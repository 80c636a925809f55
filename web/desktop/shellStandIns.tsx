// What the root mounts and start-up calls for the desktop shell. In a browser
// these do nothing; the shell's own versions replace them with the desktop bridge.

/** The window's minimize, maximize and close buttons (frameless shell only). */
export function WindowControls() {
  return null;
}

/** Notices about downloaded updates (shell only). */
export function UpdateNotifier() {
  return null;
}

/** Tells the shell that this page load of an updated web bundle works. */
export async function confirmWebUpdate(): Promise<void> {}
