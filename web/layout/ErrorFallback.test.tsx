// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBAL, DRAG_REGION_ATTRIBUTE } from '../desktop/bridge';

vi.mock('../data/client', () => ({ backendUrl: 'http://backend.test' }));

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
});

async function showFallback(inShell: boolean) {
  const calls: string[] = [];
  if (inShell) {
    (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = {
      invoke: vi.fn(async (command: string) => {
        calls.push(command);
        return command === 'window.is_maximized' ? false : null;
      }),
      listen: vi.fn(async () => () => {}),
    };
  }
  vi.resetModules();
  const { ErrorFallback } = await import('./ErrorFallback');
  const view = render(<ErrorFallback error={new Error('the page cannot draw')} />);
  return { ...view, calls };
}

describe('the error screen', () => {
  it('in the frameless window keeps the window controls and a drag region', async () => {
    const { container, calls } = await showFallback(true);
    expect(container.querySelector('[role=alert]')?.textContent).toContain('the page cannot draw');
    for (const id of ['window-minimize-btn', 'window-maximize-btn', 'window-close-btn'])
      expect(container.querySelector(`#${id}`), id).not.toBeNull();
    expect(container.querySelector('.mr-window-strip')?.getAttribute(DRAG_REGION_ATTRIBUTE)).toBe('true');
    (container.querySelector('#window-close-btn') as HTMLButtonElement).click();
    await waitFor(() => expect(calls).toContain('window.close'));
  });

  it('in a browser shows the message and the reload button only', async () => {
    const { container } = await showFallback(false);
    expect(container.querySelector('.mr-window-controls')).toBeNull();
    expect(container.querySelector('.mr-window-strip')).toBeNull();
    expect(container.querySelectorAll('button, ix-button')).toHaveLength(1); // the reload button
  });
});
