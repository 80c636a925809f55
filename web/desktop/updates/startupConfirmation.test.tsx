// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RootBoundary } from '../../layout/RootBoundary';
import { CONFIRM_AFTER_MS, startupConfirmation } from './startupConfirmation';

vi.mock('../../data/client', () => ({ backendUrl: 'http://backend.test' }));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('startupConfirmation', () => {
  it.each([
    ['rendered before the delay', ['rendered', 'wait'], 1],
    ['rendered after the delay', ['wait', 'rendered'], 1],
    ['never rendered', ['wait'], 0],
    ['failed after rendering, before the delay', ['rendered', 'failed', 'wait'], 0],
    ['failed before rendering', ['failed', 'rendered', 'wait'], 0],
    ['rendered twice', ['rendered', 'rendered', 'wait', 'rendered'], 1],
  ])('%s', async (_name, steps, confirmations) => {
    const confirm = vi.fn(async () => null);
    const startup = startupConfirmation(confirm);
    for (const step of steps) {
      if (step === 'wait') await vi.advanceTimersByTimeAsync(CONFIRM_AFTER_MS);
      else if (step === 'rendered') startup.rendered();
      else startup.failed();
    }
    expect(confirm).toHaveBeenCalledTimes(confirmations);
  });

  it('waits the whole delay and ignores a failing confirmation', async () => {
    const confirm = vi.fn(async () => {
      throw 'no shell';
    });
    const startup = startupConfirmation(confirm);
    startup.rendered();
    await vi.advanceTimersByTimeAsync(CONFIRM_AFTER_MS - 1);
    expect(confirm).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(confirm).toHaveBeenCalledTimes(1);
  });
});

describe('the root boundary', () => {
  function Broken(): never {
    throw new Error('the page cannot draw');
  }

  it('confirms once the application has rendered', async () => {
    const confirm = vi.fn(async () => null);
    const startup = startupConfirmation(confirm);
    render(
      <RootBoundary startup={startup}>
        <p>application</p>
      </RootBoundary>,
    );
    await act(() => vi.advanceTimersByTimeAsync(CONFIRM_AFTER_MS));
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it('never confirms from the error screen', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const confirm = vi.fn(async () => null);
    const startup = startupConfirmation(confirm);
    const { container } = render(
      <RootBoundary startup={startup}>
        <Broken />
      </RootBoundary>,
    );
    expect(container.querySelector('.mr-fallback')?.textContent).toContain('the page cannot draw');
    await act(() => vi.advanceTimersByTimeAsync(CONFIRM_AFTER_MS * 4));
    expect(confirm).not.toHaveBeenCalled();
  });
});
