// The icons the STEP and DXF viewers' toolbars name.
import { iconLayers, iconShapes, iconZoomSelection } from '@siemens/ix-icons/icons';
import { registerIcons } from '../layout/icons';

registerIcons({ layers: iconLayers, shapes: iconShapes, 'zoom-selection': iconZoomSelection });
