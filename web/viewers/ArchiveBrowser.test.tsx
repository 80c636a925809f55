// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { QueryClient } from '@tanstack/react-query';
import { QueryClientAtomProvider } from 'jotai-tanstack-query/react';
import type { JobArtifact } from '../data/types';

// Stored objects come from a counted download; archives are read by a stand-in
// for the library (its workers are browser-only).
const downloads = vi.fn(async () => ({ data: { arrayBuffer: async () => new ArrayBuffer(9) }, error: null }));
vi.mock('../data/client', () => ({
  artifactBucket: 'job-artifacts',
  supabaseClient: { storage: { from: () => ({ download: downloads }) } },
}));
vi.mock('./archive', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./archive')>()),
  listArchiveEntries: async () => [{ path: 'docs/readme.md', size: 7 }],
  readArchiveEntry: async () => new TextEncoder().encode('# Inside').buffer,
}));
vi.mock('libarchive.js', () => ({ Archive: { open: vi.fn(), init: () => ({}) } }));
vi.mock('libarchive.js/dist/worker-bundle.js?worker', () => ({ default: class {} }));
vi.mock('@siemens/ix-react', () => ({
  IxButton: ({ children, id }: { children: React.ReactNode; id?: string }) => <button id={id}>{children}</button>,
  IxIconButton: ({ id }: { id?: string }) => <button id={id} />,
  IxMessageBar: ({ children }: { children: React.ReactNode }) => <div role="alert">{children}</div>,
  IxSpinner: () => <span>spinner</span>,
  showToast: vi.fn(),
}));

const { i18n } = await import('../i18n');
const { ArchiveBrowser, ArchiveEntryViewer } = await import('./ArchiveBrowser');
const { BYTES_GC_TIME_MS } = await import('../data/queries');
const { queryKeys } = await import('../data/keys');

const artifact = {
  id: 'a1',
  job_id: 'j1',
  kind: 'output',
  name: 'package.zip',
  storage_path: 'j1/output/package.zip',
  mime_type: 'application/zip',
  size_bytes: 9,
  created_at: '2026-12-18T10:00:00Z',
} as JobArtifact;
const entry = { path: 'docs/readme.md', size: 7 };
const bytesKey = queryKeys.artifactBytes(artifact.storage_path);

beforeAll(async () => {
  await i18n.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  downloads.mockClear();
});

/** Lets promises and renders run (the clock is fake) until `done` holds. */
async function settle(done: () => boolean) {
  for (let i = 0; i < 200 && !done(); i += 1) await act(() => vi.advanceTimersByTimeAsync(5));
  expect(done()).toBe(true);
}
const text = (selector: string) => document.querySelector(selector)?.textContent;

describe('an archive tab keeps its archive', () => {
  it('an entry viewed long after the listing is extracted from the kept bytes; they go once no tab uses them', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const qc = new QueryClient();
    const Tabs = ({ viewing }: { viewing: boolean }) => (
      <QueryClientAtomProvider client={qc}>
        <ArchiveBrowser artifact={artifact} id="archive-a1" onView={() => {}} />
        {viewing && <ArchiveEntryViewer artifact={artifact} entry={entry} id="viewer-a1-0" />}
      </QueryClientAtomProvider>
    );
    const page = render(<Tabs viewing={false} />);
    await settle(() => text('#archive-a1 .mr-archive__summary') === '1 file(s), 1 viewable');
    expect(downloads).toHaveBeenCalledTimes(1);

    // The browse tab stays open well past the byte caches' time.
    await act(() => vi.advanceTimersByTimeAsync(BYTES_GC_TIME_MS + 60_000));
    expect(qc.getQueryData(bytesKey)).toBeInstanceOf(ArrayBuffer);

    page.rerender(<Tabs viewing />);
    await settle(() => text('#viewer-a1-0 h1') === 'Inside');
    expect(downloads).toHaveBeenCalledTimes(1);

    // Both tabs closed: the bytes leave ten minutes later.
    page.unmount();
    await act(() => vi.advanceTimersByTimeAsync(BYTES_GC_TIME_MS - 1_000));
    expect(qc.getQueryData(bytesKey)).toBeInstanceOf(ArrayBuffer);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(qc.getQueryData(bytesKey)).toBeUndefined();
  });
});
