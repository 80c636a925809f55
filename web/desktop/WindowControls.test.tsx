// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBAL } from './bridge';

const toasts = vi.hoisted(() => [] as { message?: unknown; action?: unknown }[]);
vi.mock('@siemens/ix-react', async (original) => ({
  ...(await original<typeof import('@siemens/ix-react')>()),
  showToast: (config: { message?: unknown; action?: unknown }) => {
    toasts.push(config);
    return Promise.resolve();
  },
}));

afterEach(() => {
  cleanup();
  toasts.length = 0;
  delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
});

/** A shell bridge whose window answers `maximized`, and whose resize listeners the test fires. */
function fakeShell() {
  const state = { maximized: false };
  const calls: string[] = [];
  const listeners: (() => void)[] = [];
  (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = {
    invoke: vi.fn(async (command: string) => {
      calls.push(command);
      if (command === 'window.is_maximized') return state.maximized;
      return null;
    }),
    listen: vi.fn(async (_event: string, handler: () => void) => {
      listeners.push(handler);
      return () => listeners.splice(listeners.indexOf(handler), 1);
    }),
  };
  return { state, calls, listeners, resize: () => listeners.forEach((l) => l()) };
}

async function load() {
  vi.resetModules();
  await import('../i18n');
  return import('./WindowControls');
}

describe('WindowControls', () => {
  it('renders nothing in a browser', async () => {
    const { WindowControls } = await load();
    const { container } = render(<WindowControls />);
    expect(container.innerHTML).toBe('');
  });

  it('follows the window: the middle button turns into restore after a resize that maximized it', async () => {
    const shell = fakeShell();
    const { WindowControls } = await load();
    const { container } = render(<WindowControls />);
    const middle = () => container.querySelector('#window-maximize-btn')!;
    await vi.waitFor(() => expect(shell.listeners).toHaveLength(1));
    expect(middle().querySelectorAll('svg > *')).toHaveLength(1);
    const maximizeLabel = middle().getAttribute('aria-label');

    shell.state.maximized = true;
    await act(async () => shell.resize());
    await vi.waitFor(() => expect(middle().querySelectorAll('svg > *')).toHaveLength(2));
    expect(middle().getAttribute('aria-label')).not.toBe(maximizeLabel);
    expect(middle().getAttribute('title')).toBe(middle().getAttribute('aria-label'));

    (container.querySelector('#window-minimize-btn') as HTMLButtonElement).click();
    middle().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    (container.querySelector('#window-close-btn') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(shell.calls).toContain('window.close'));
    expect(shell.calls.filter((c) => !c.startsWith('window.is_'))).toEqual([
      'window.minimize',
      'window.toggle_maximize',
      'window.close',
    ]);
    cleanup();
    await vi.waitFor(() => expect(shell.listeners).toHaveLength(0));
  });
});

describe('notifySaved', () => {
  it('has a show-in-folder action only inside the shell', async () => {
    const t = ((key: string) => key) as never;
    vi.resetModules();
    (await import('./save')).notifySaved(t, '/dl/a.txt');
    expect(toasts[0].action).toBeUndefined();
    fakeShell();
    vi.resetModules();
    (await import('./save')).notifySaved(t, '/dl/a.txt');
    expect(toasts[1].action).toBeDefined();
    expect(toasts[1].message).toBe('job.downloaded');
  });
});
