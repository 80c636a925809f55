// Icons drawn by the style sheet: one class per icon, each a mask over the
// text colour. Long lists (a timeline of thousands of events, an archive of
// thousands of files) draw them without one icon element per row.
import {
  iconBulb,
  iconChevronDownSmall,
  iconChevronRightSmall,
  iconCheck,
  iconClock,
  iconClose,
  iconCommentAlt,
  iconConfigure,
  iconDocument,
  iconError,
  iconList,
  iconPlay,
} from '@siemens/ix-icons/icons';
import './glyphs.css';

const GLYPHS: Record<string, string> = {
  bulb: iconBulb,
  'chevron-down-small': iconChevronDownSmall,
  'chevron-right-small': iconChevronRightSmall,
  check: iconCheck,
  clock: iconClock,
  close: iconClose,
  'comment-alt': iconCommentAlt,
  configure: iconConfigure,
  document: iconDocument,
  error: iconError,
  list: iconList,
  play: iconPlay,
};

/**
 * The icon as an image for a mask: some icons leave their filling to the icon
 * element's style (`fill='none'` on a group), which a mask would show as nothing.
 */
export function maskImage(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  const svg = dataUrl.slice(comma + 1).replace(/\sfill='none'/g, '');
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

if (typeof document !== 'undefined') {
  const style = document.createElement('style');
  style.dataset.corvane = 'glyphs';
  style.textContent = Object.entries(GLYPHS)
    .map(([name, url]) => `.mr-glyph--${name}{--mr-glyph:${maskImage(url)}}`)
    .join('\n');
  document.head.appendChild(style);
}

/** The class of a glyph icon by its design-system name (`document` for names without a glyph). */
export function glyphClass(name: string): string {
  return `mr-glyph mr-glyph--${Object.prototype.hasOwnProperty.call(GLYPHS, name) ? name : 'document'}`;
}
