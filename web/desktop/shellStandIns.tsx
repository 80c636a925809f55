// What the root mounts and start-up calls for the desktop shell. In a browser
// these do nothing; the shell's own versions replace them with the desktop bridge.

/** The window's minimize, maximize and close buttons (frameless shell only). */
export function WindowControls() {
  return null;
}
