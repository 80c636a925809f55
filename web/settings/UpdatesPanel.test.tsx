// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { Provider, createStore } from 'jotai';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n } from '../i18n';
import { installFakeShell, status } from '../desktop/updates/fakeShell';
import { initialUpdateState, updateStateAtom } from '../desktop/updates/state';
import type { UpdateState } from '../desktop/updates/state';
import { UpdatesPanel, progressCaption } from './UpdatesPanel';

vi.mock('../data/client', () => ({ backendUrl: 'http://backend.test' }));

afterEach(cleanup);
beforeAll(() => i18n.changeLanguage('en'));

const info = { version: '0.3.0', currentVersion: '0.2.2', notes: null, date: null };

function show(state: Partial<UpdateState>, enabled = true) {
  installFakeShell({ web_update_status: () => new Promise(() => {}) });
  const store = createStore();
  store.set(updateStateAtom, { ...initialUpdateState, ...state });
  return render(
    <Provider store={store}>
      <UpdatesPanel enabled={enabled} />
    </Provider>,
  );
}

describe('UpdatesPanel', () => {
  it('in a browser holds the title and the browser note only', () => {
    const { container } = show({}, false);
    const card = container.querySelector('ix-card.mr-panel')!;
    expect(card.textContent).toBe('Version and updatesIn a browser the UI updates with the website; nothing to update here.');
    expect(container.querySelector('ix-button')).toBeNull();
  });

  // The design system's elements carry their ids once defined in a browser; here the
  // rows are found by the texts they show.
  it.each([
    ['application available', { app: { phase: 'available', info } }, ['#settings-app-update'], ['Version 0.3.0 is available', 'Install update']],
    ['application installed', { app: { phase: 'installed', info } }, [], ['0.3.0 is installed and takes effect after a restart.', 'Restart now']],
    ['bundle ready', { web: { phase: 'ready', version: '0.3.1' } }, ['#settings-web-update'], ['UI 0.3.1 is downloaded.', 'Reload now']],
    ['portable', { status: status({ portable: true }) }, [], ['Portable edition']],
    ['served from an update', { status: status({ fromUpdate: true }) }, [], ['Back to the built-in UI']],
    ['downloading the app', { app: { phase: 'downloading', info, progress: null } }, ['ix-progress-indicator'], []],
  ] as [string, Partial<UpdateState>, string[], string[]][])('%s', (_name, state, ids, texts) => {
    const { container } = show(state);
    for (const selector of ids) expect(container.querySelector(selector), selector).not.toBeNull();
    for (const text of texts) expect(container.innerHTML + container.textContent).toContain(text);
  });

  it('an available release and a ready bundle show both rows; a failure shows the warning', () => {
    const { container } = show({
      app: { phase: 'available', info },
      web: { phase: 'ready', version: '0.3.1' },
      error: 'The signature verification failed',
    });
    expect(container.querySelector('#settings-app-update')).not.toBeNull();
    expect(container.querySelector('#settings-web-update')).not.toBeNull();
    expect(container.textContent).toContain('The signature verification failed');
    expect(container.textContent).not.toContain('You are up to date.');
  });

  it('says up to date only after a clean check', () => {
    expect(show({ lastChecked: 1 }).container.textContent).toContain('You are up to date.');
    cleanup();
    expect(show({ lastChecked: 1, needsAppFor: '0.4.0' }).container.textContent).toContain('UI 0.4.0 needs a newer app');
  });

  it("a build that cannot update says so with the shell's reason, never that it is up to date", () => {
    const { container } = show({ lastChecked: 1, status: status({ cannotUpdate: 'no updater public key configured' }) });
    expect(container.textContent).toContain('Checking or downloading updates failed: no updater public key configured');
    expect(container.textContent).not.toContain('You are up to date.');
  });

  it.each([
    [null, ''],
    [{ downloaded: 2048, total: null }, '2.0 KB'],
    [{ downloaded: 2048, total: 4096 }, '2.0 KB / 4.0 KB'],
  ])('caption of %o is %s', (progress, caption) => {
    expect(progressCaption(progress)).toBe(caption);
  });
});
