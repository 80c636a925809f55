// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { BRIDGE_GLOBAL, DRAG_REGION_ATTRIBUTE } from './bridge';

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
});

async function loadChrome(inShell: boolean) {
  if (inShell) (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = {};
  vi.resetModules();
  return import('./chrome');
}

describe('window chrome on the page', () => {
  it('in a browser: marks the page "browser" and draws no drag strip', async () => {
    const { applyWindowChrome, WindowDragStrip } = await loadChrome(false);
    applyWindowChrome();
    expect(document.documentElement.getAttribute('data-window-chrome')).toBe('browser');
    const { container } = render(<WindowDragStrip />);
    expect(container.innerHTML).toBe('');
  });

  it('in the shell: marks the page "frameless" and the strip is a drag region', async () => {
    const { applyWindowChrome, WindowDragStrip } = await loadChrome(true);
    applyWindowChrome();
    expect(document.documentElement.getAttribute('data-window-chrome')).toBe('frameless');
    const { container } = render(<WindowDragStrip />);
    const strip = container.querySelector('.mr-window-strip');
    expect(strip?.getAttribute(DRAG_REGION_ATTRIBUTE)).toBe('true');
  });
});
