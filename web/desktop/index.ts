export { isDesktop, windowChrome, applyWindowChrome, WindowDragStrip, chromeFor, detectDesktop } from './chrome';
export type { WindowChrome } from './chrome';
export { WindowControls, UpdateNotifier, confirmWebUpdate } from './shellStandIns';
export { BRIDGE_GLOBAL, DRAG_REGION_ATTRIBUTE } from './bridge';
