// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

// The STEP viewer module: it throws while rendering until the test mends it.
let broken = true;
vi.mock('./StepViewer', () => ({
  StepViewer: ({ id }: { id: string }) => {
    if (broken) throw new Error('no WebGL here');
    return <div id={id}>model drawn</div>;
  },
}));
// The DXF viewer module fails to load once (a network blip), then loads.
let loadFailures = 1;
vi.mock('./DxfDrawingViewer', async () => {
  if (loadFailures > 0) {
    loadFailures -= 1;
    throw new Error('Failed to fetch dynamically imported module');
  }
  return { DxfDrawingViewer: ({ id }: { id: string }) => <div id={id}>drawing drawn</div> };
});
vi.mock('@siemens/ix-react', () => ({
  IxButton: ({ children, onClick, id }: { children: React.ReactNode; onClick?: () => void; id?: string }) => (
    <button id={id} onClick={onClick}>
      {children}
    </button>
  ),
  IxMessageBar: ({ children, id }: { children: React.ReactNode; id?: string }) => <div id={id} role="alert">{children}</div>,
  IxSpinner: () => <span>spinner</span>,
  showToast: vi.fn(),
}));

const { i18n } = await import('../i18n');
const { FileViewer } = await import('./FileViewer');
const { ArchiveError, MAX_MARKDOWN_BYTES } = await import('./archive');

beforeAll(async () => {
  await i18n.changeLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

const bytes = (data?: ArrayBuffer, error?: unknown) => ({ data, isError: error !== undefined, error });

describe('FileViewer', () => {
  it.each<[string, ReturnType<typeof bytes>, string]>([
    ['downloading', bytes(), 'Downloading the file…'],
    ['a download error', bytes(undefined, new Error('403 forbidden')), 'This file cannot be shown: 403 forbidden'],
    ['an archive error', bytes(undefined, new ArchiveError('tooLarge')), 'This file cannot be shown: the file is too large to view here; download it instead'],
  ])('%s', (_label, state, text) => {
    render(<FileViewer id="v" name="a.step" bytes={state} />);
    expect(document.getElementById('v')?.textContent).toContain(text);
  });

  it('a viewer that crashes shows the failure with Retry, and Retry renders it again', async () => {
    render(<FileViewer id="v" name="part.STEP" bytes={bytes(new ArrayBuffer(4))} />);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'This file cannot be shown: no WebGL here');
    broken = false;
    await act(async () => fireEvent.click(screen.getByText('Retry')));
    expect((await screen.findByText('model drawn')).id).toBe('v');
  });

  it('a viewer module that failed to load is loaded afresh on Retry', async () => {
    render(<FileViewer id="d" name="plan.dxf" bytes={bytes(new ArrayBuffer(4))} />);
    expect((await screen.findByRole('alert')).textContent).toContain('This file cannot be shown: ');
    await act(async () => fireEvent.click(screen.getByText('Retry')));
    expect((await screen.findByText('drawing drawn')).id).toBe('d');
  });

  it.each([
    ['a Markdown file', 'huge.md', true],
    ['a drawing', 'huge.dxf', false],
  ])('%s a byte over the Markdown limit: refused %s', (_label, name, refused) => {
    const tooLarge = 'This file cannot be shown: the file is too large to view here; download it instead';
    render(<FileViewer id="big" name={name} bytes={bytes(new ArrayBuffer(MAX_MARKDOWN_BYTES + 1))} />);
    expect(document.getElementById('big')?.textContent?.includes(tooLarge)).toBe(refused);
  });

  it('a Markdown file shows as a document with its Export PDF button', async () => {
    const data = new TextEncoder().encode('# Title\n\n<b>raw</b>').buffer;
    render(<FileViewer id="m" name="docs/readme.MD" bytes={bytes(data)} />);
    expect((await screen.findByRole('heading')).textContent).toBe('Title');
    expect(document.getElementById('m-pdf')?.textContent).toBe('Export PDF');
    expect(document.querySelector('#m b')).toBeNull();
  });
});
