// Names the page and the desktop shell agree on; one file read by both builds.
import bridge from '../../config/bridge.json';

export const APP_ORIGIN: string = bridge.appOrigin;
export const IPC_ORIGIN: string = bridge.ipcOrigin;
export const IPC_HTTP_ORIGIN: string = bridge.ipcHttpOrigin;
export const BRIDGE_GLOBAL: string = bridge.bridgeGlobal;
export const DRAG_REGION_ATTRIBUTE: string = bridge.dragRegionAttribute;
