// Icons of the engine usage rows, registered by name.
import { iconChevronDownSmall, iconChevronRightSmall } from '@siemens/ix-icons/icons';
import { registerIcons } from '../layout/icons';

registerIcons({
  'chevron-down-small': iconChevronDownSmall,
  'chevron-right-small': iconChevronRightSmall,
});
