// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { MarkdownView, followLink } from './MarkdownView';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const DOC = [
  '# Title',
  '',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
  '',
  '- [x] done',
  '- [ ] open',
  '',
  'Raw <b>bold</b> and <script>window.__ran = 1</script> <img src=x onerror="window.__ran=2">',
  '',
  '[web](https://example.com/a) [mail](mailto:a@example.com) [rel](docs/b.md) [js](javascript:alert(1))',
].join('\n');

describe('MarkdownView', () => {
  it('renders the GitHub extensions and keeps raw HTML as text', () => {
    const { container } = render(<MarkdownView className="extra">{DOC}</MarkdownView>);
    const root = container.firstElementChild!;
    expect(root.className).toBe('mr-markdown extra');
    expect(root.querySelector('table td')?.textContent).toBe('1');
    expect(root.querySelectorAll('input[type=checkbox]')).toHaveLength(2);
    expect(root.querySelector('b, script, img')).toBeNull();
    expect(root.textContent).toContain('<b>bold</b>');
    expect(root.textContent).toContain('<script>window.__ran = 1</script>');
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
  });

  it.each([
    ['![pixel](http://127.0.0.1:9/p.png)', 'pixel', 'http://127.0.0.1:9/p.png'],
    ['![](https://example.com/p.png "Title")', 'https://example.com/p.png', 'Title'],
    ['![ref][r]\n\n[r]: //example.com/r.png', 'ref', '//example.com/r.png'],
    ['![local](docs/a.png)', 'local', 'docs/a.png'],
    ['[![badge](https://example.com/b.svg)](https://example.com/)', 'badge', 'https://example.com/b.svg'],
  ])('%s: never an image, its text or address instead', (text, shown, title) => {
    const { container } = render(<MarkdownView>{text}</MarkdownView>);
    expect(container.querySelector('img')).toBeNull();
    const image = container.querySelector('.mr-markdown__image')!;
    expect(image.textContent).toBe(shown);
    expect(image.getAttribute('title')).toBe(title);
  });

  it('opens only web links, outside the page, and never navigates', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const { getByText } = render(<MarkdownView>{DOC}</MarkdownView>);
    for (const text of ['web', 'mail', 'rel', 'js']) {
      const link = getByText(text);
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      fireEvent(link, click);
      expect(click.defaultPrevented, text).toBe(true);
    }
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith('https://example.com/a', '_blank', 'noopener,noreferrer');
    // The renderer's address filter empties unsafe schemes.
    expect(getByText('js').getAttribute('href') ?? '').not.toContain('javascript');
  });
});

describe('followLink', () => {
  it.each([
    ['https://example.com', true],
    ['HTTP://EXAMPLE.COM', true],
    ['mailto:a@b.c', false],
    ['#top', false],
    ['docs/a.md', false],
    ['//example.com', false],
    [undefined, false],
  ])('%s opens outside: %s', (href, opened) => {
    const open = vi.fn();
    followLink(href, open);
    expect(open).toHaveBeenCalledTimes(opened ? 1 : 0);
  });
});
