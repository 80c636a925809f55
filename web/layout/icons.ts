// The design-system icons the frame and the job pages use, registered under
// their icon names so elements can name them (`icon="pin-filled"`).
import { addIconToCache } from '@siemens/ix-icons';
import {
  iconAddCircle,
  iconCancel,
  iconCheck,
  iconClock,
  iconCogwheel,
  iconDocument,
  iconError,
  iconGlobe,
  iconHome,
  iconList,
  iconLogOut,
  iconMoon,
  iconPin,
  iconPinFilled,
  iconPlay,
  iconProduct,
  iconProjectServer,
  iconRefresh,
  iconSearch,
  iconShapes,
  iconSuccess,
  iconSun,
} from '@siemens/ix-icons/icons';

const ICONS: Record<string, string> = {
  'add-circle': iconAddCircle,
  cancel: iconCancel,
  check: iconCheck,
  clock: iconClock,
  cogwheel: iconCogwheel,
  document: iconDocument,
  error: iconError,
  globe: iconGlobe,
  home: iconHome,
  list: iconList,
  'log-out': iconLogOut,
  moon: iconMoon,
  pin: iconPin,
  'pin-filled': iconPinFilled,
  play: iconPlay,
  product: iconProduct,
  'project-server': iconProjectServer,
  refresh: iconRefresh,
  search: iconSearch,
  shapes: iconShapes,
  success: iconSuccess,
  sun: iconSun,
};

/** Registers the icons once; names another module registered already are left alone. */
export function registerIcons(icons: Record<string, string> = ICONS): void {
  if (typeof window === 'undefined') return;
  // The icon library keeps its cache on the window.
  const known = (window as unknown as { IxIcons?: { map?: Map<string, string> } }).IxIcons?.map;
  for (const [name, data] of Object.entries(icons)) {
    if (!known?.has(name)) addIconToCache(name, data);
  }
}

registerIcons();
