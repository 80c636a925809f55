// Icons of the new-job form, registered by name.
import { iconClose, iconLock, iconPenAi, iconRocket } from '@siemens/ix-icons/icons';
import { registerIcons } from '../layout/icons';

registerIcons({
  close: iconClose,
  lock: iconLock,
  'pen-ai': iconPenAi,
  rocket: iconRocket,
});
