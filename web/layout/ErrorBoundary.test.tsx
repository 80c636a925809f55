// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { ErrorBoundary } from './ErrorBoundary';

afterEach(cleanup);

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

describe('ErrorBoundary', () => {
  it.each([
    [new Error('render failed'), 'render failed'],
    ['a plain text', 'a plain text'],
    [404, '404'],
  ])('shows the fallback with the message of %o', (thrown, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary fallback={(error) => <p role="alert">{error.message}</p>}>
        <Thrower value={thrown} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toBe(message);
  });

  it('renders the children again after a reset', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let failing = true;
    function MaybeThrow() {
      if (failing) throw new Error('first render');
      return <p>recovered</p>;
    }
    let reset!: () => void;
    render(
      <ErrorBoundary
        fallback={(error, doReset) => {
          reset = doReset;
          return <p role="alert">{error.message}</p>;
        }}
      >
        <MaybeThrow />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toBe('first render');
    expect(console.error).toHaveBeenCalled();
    failing = false;
    act(() => reset());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('recovered')).toBeTruthy();
  });
});
