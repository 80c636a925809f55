// The one Markdown renderer of the web client. Raw HTML in the text stays
// literal text (the renderer's default), a link never navigates the page (web
// links open outside, every other link does nothing), and an image is never
// loaded.
import { memo, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent, type ReactElement } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../desktop/save';

const WEB_LINK = /^https?:\/\//i;

/** What a click on a Markdown link does: web links open outside the application; nothing else happens. */
export function followLink(href: string | undefined, open: (url: string) => unknown = openExternal): void {
  if (href && WEB_LINK.test(href)) void open(href);
}

function MarkdownLink({ href, children, node: _node, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    followLink(href);
  };
  return (
    <a {...rest} href={href} onClick={onClick}>
      {children}
    </a>
  );
}

/**
 * An image stays a word: its text, or its address when it has none. A document
 * never loads anything, so a report cannot tell its writer when and where it
 * was read.
 */
function MarkdownImage({ src, alt, title }: ImgHTMLAttributes<HTMLImageElement> & { node?: unknown }) {
  const address = typeof src === 'string' ? src : '';
  return (
    <span className="mr-markdown__image" title={title || address || undefined}>
      {alt || address}
    </span>
  );
}

export const markdownComponents: Components = { a: MarkdownLink, img: MarkdownImage };

const plugins = [remarkGfm];

/** Rendered texts, newest last: a timeline shown again, or a document printed, is not parsed again. */
const rendered = new Map<string, ReactElement>();
const RENDERED_MAX = 500;

function render(text: string): ReactElement {
  // The renderer is a plain function of its options (no hooks), so its answer can be kept.
  const tree = rendered.get(text) ?? (Markdown({ children: text, remarkPlugins: plugins, components: markdownComponents }) as ReactElement);
  rendered.delete(text);
  if (rendered.size >= RENDERED_MAX) rendered.delete(rendered.keys().next().value!);
  rendered.set(text, tree);
  return tree;
}

export const MarkdownView = memo(function MarkdownView({ children, className }: { children: string; className?: string }) {
  return <div className={className ? `mr-markdown ${className}` : 'mr-markdown'}>{render(children)}</div>;
});
