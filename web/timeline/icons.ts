// The design-system icons of the job page, its timeline and its file views.
import {
  iconArrowLeft,
  iconBulb,
  iconChevronDownSmall,
  iconChevronRightSmall,
  iconClose,
  iconCommentAlt,
  iconConfigure,
  iconDownload,
  iconEye,
  iconFolderOpen,
  iconPdfDocument,
  iconRedo,
  iconRocket,
  iconTrashcan,
} from '@siemens/ix-icons/icons';
import { registerIcons } from '../layout/icons';

registerIcons({
  'arrow-left': iconArrowLeft,
  bulb: iconBulb,
  'chevron-down-small': iconChevronDownSmall,
  'chevron-right-small': iconChevronRightSmall,
  close: iconClose,
  'comment-alt': iconCommentAlt,
  configure: iconConfigure,
  download: iconDownload,
  eye: iconEye,
  'folder-open': iconFolderOpen,
  'pdf-document': iconPdfDocument,
  redo: iconRedo,
  rocket: iconRocket,
  trashcan: iconTrashcan,
});
