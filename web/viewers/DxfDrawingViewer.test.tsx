// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';

// A drawing library whose load never ends, as with a drawing that keeps its worker busy.
const started: Array<{ terminate: ReturnType<typeof vi.fn> }> = [];
let destroyed = 0;
vi.mock('dxf-viewer', () => ({
  DxfViewer: class {
    SetSize() {}
    Load({ workerFactory }: { workerFactory: () => unknown }) {
      workerFactory();
      return new Promise(() => {});
    }
    GetCanvas() {
      return null;
    }
    GetRenderer() {
      return null;
    }
    Destroy() {
      destroyed += 1;
    }
  },
}));
vi.mock('@siemens/ix-react', () => ({
  IxButton: ({ children }: { children: React.ReactNode }) => <button>{children}</button>,
  IxCheckbox: () => <input type="checkbox" />,
  IxMessageBar: ({ children }: { children: React.ReactNode }) => <div role="alert">{children}</div>,
  IxSpinner: () => <span>spinner</span>,
}));

const { i18n } = await import('../i18n');
const { DxfDrawingViewer, DXF_LOAD_DEADLINE_MS } = await import('./DxfDrawingViewer');

beforeAll(async () => {
  await i18n.changeLanguage('en');
  vi.stubGlobal(
    'Worker',
    class {
      terminate = vi.fn();
      constructor() {
        started.push(this);
      }
    },
  );
  vi.stubGlobal('ResizeObserver', class {
    observe() {}
    disconnect() {}
  });
  URL.createObjectURL = () => 'blob:drawing';
  URL.revokeObjectURL = () => {};
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('DxfDrawingViewer', () => {
  it('gives up a load that outlasts its deadline: the worker is ended and the failure shown', async () => {
    vi.useFakeTimers();
    const { container } = render(<DxfDrawingViewer id="d" data={new TextEncoder().encode('0\nEOF\n').buffer} />);
    await act(async () => vi.advanceTimersByTimeAsync(DXF_LOAD_DEADLINE_MS - 1));
    expect(container.textContent).toContain('Reading the drawing…');
    expect(container.querySelector('[role=alert]')).toBeNull();
    expect(started).toHaveLength(1);
    expect(started[0].terminate).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(started[0].terminate).toHaveBeenCalledOnce();
    expect(container.querySelector('[role=alert]')?.textContent).toBe('This file cannot be shown: The drawing took too long to read.');
    cleanup();
    expect(destroyed).toBe(1);
  });
});
