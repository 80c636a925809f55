// The one Markdown renderer of the web client. Raw HTML in the text stays
// literal text (the renderer's default), and a link never navigates the page:
// web links open outside, every other link does nothing.
import { memo, type AnchorHTMLAttributes, type MouseEvent } from 'react';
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

export const markdownComponents: Components = { a: MarkdownLink };

const plugins = [remarkGfm];

export const MarkdownView = memo(function MarkdownView({ children, className }: { children: string; className?: string }) {
  return (
    <div className={className ? `mr-markdown ${className}` : 'mr-markdown'}>
      <Markdown remarkPlugins={plugins} components={markdownComponents}>
        {children}
      </Markdown>
    </div>
  );
});
