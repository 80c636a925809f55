// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { Provider, createStore } from 'jotai';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { updateStateAtom } from './state';
import type { UpdateState } from './state';
import { UpdateNotifier } from './UpdateNotifier';

vi.mock('../../data/client', () => ({ backendUrl: 'http://backend.test' }));
const toasts = vi.hoisted(() => [] as { type?: string; title?: string }[]);
vi.mock('@siemens/ix-react', async (original) => ({
  ...(await original<typeof import('@siemens/ix-react')>()),
  showToast: (config: { type?: string; title?: string }) => {
    toasts.push({ type: config.type, title: config.title });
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
});
