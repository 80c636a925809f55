export { isDesktop, windowChrome, applyWindowChrome, WindowDragStrip, chromeFor, detectDesktop } from './chrome';
export type { WindowChrome } from './chrome';
export { WindowControls } from './WindowControls';
export { UpdateNotifier } from './updates/UpdateNotifier';
export { confirmWebUpdate } from './updates/commands';
export { startupConfirmation } from './updates/startupConfirmation';
export type { StartupConfirmation } from './updates/startupConfirmation';
export { BRIDGE_GLOBAL, DRAG_REGION_ATTRIBUTE } from './bridge';
