// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { Provider, createStore } from 'jotai';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, status } from './fakeShell';
import { updateStateAtom } from './state';
import type { UpdateState } from './state';
import { UpdateNotifier } from './UpdateNotifier';

vi.mock('../../data/client', () => ({ backendUrl: 'http://backend.test' }));
type Toast = { type?: string; title?: string; message?: unknown; action?: ReactElement<{ onClick: () => void }> };
const toasts = vi.hoisted(() => [] as Toast[]);
vi.mock('@siemens/ix-react', async (original) => ({
  ...(await original<typeof import('@siemens/ix-react')>()),
  showToast: (config: Toast) => {
    toasts.push(config);
    return Promise.resolve();
  },
}));

afterEach(() => {
  cleanup();
  toasts.length = 0;
});

const info = (version: string) => ({ version, currentVersion: '0.2.2', notes: null, date: null });

describe('UpdateNotifier', () => {
  it('shows each notice once per key, the application first', async () => {
    const store = createStore();
    render(
      <Provider store={store}>
        <UpdateNotifier />
      </Provider>,
    );
    const set = (change: Partial<UpdateState>) =>
      act(() => store.set(updateStateAtom, { ...store.get(updateStateAtom), ...change }));
    await set({ app: { phase: 'available', info: info('0.3.0') }, web: { phase: 'ready', version: '0.3.1' } });
    await set({ error: 'x' });  // the same phases again: nothing new
    await set({ app: { phase: 'available', info: info('0.3.0') } });
    expect(toasts).toHaveLength(1);
    await set({ app: { phase: 'available', info: info('0.3.2') } });  // a newer release is a new key
    await set({ app: { phase: 'idle' } });  // the held-back bundle notice comes now
    await set({ web: { phase: 'ready', version: '0.3.1' } });
    await set({ app: { phase: 'installed', info: info('0.3.2') } });
    expect(toasts.map((t) => t.type)).toEqual(['info', 'info', 'info', 'success']);
  });

  it('a refused reload shows the failure in a notice', async () => {
    const refusal = 'the staged web bundle 0.3.1 is missing or incomplete; check for updates again';
    installFakeShell({
      web_update_apply: () => {
        throw refusal;
      },
      web_update_status: () => status(),
    });
    const store = createStore();
    render(
      <Provider store={store}>
        <UpdateNotifier />
      </Provider>,
    );
    await act(() => store.set(updateStateAtom, { ...store.get(updateStateAtom), web: { phase: 'ready', version: '0.3.1' } }));
    expect(toasts).toHaveLength(1);
    await act(async () => toasts[0].action!.props.onClick());
    await vi.waitFor(() => expect(toasts).toHaveLength(2));
    expect(toasts[1]).toMatchObject({ type: 'error', message: refusal });
    expect(store.get(updateStateAtom)).toMatchObject({ web: { phase: 'idle' }, error: refusal });
  });
});
