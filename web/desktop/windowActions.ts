// The window operations behind the caption buttons. The platform's window module is
// loaded on the first call, so a browser never requests it.
type WindowModule = typeof import('./platform/window');

let windowModule: Promise<WindowModule> | null = null;
const loadWindow = () => (windowModule ??= import('./platform/window'));

/** The handle of the window that shows the page. */
export async function currentWindow() {
  return (await loadWindow()).currentWindow();
}

async function act(op: 'minimize' | 'toggleMaximize' | 'close'): Promise<void> {
  const mod = await loadWindow();
  await mod[op](mod.currentWindow());
}

export const windowActions = {
  minimize: () => act('minimize'),
  toggleMaximize: () => act('toggleMaximize'),
  close: () => act('close'),
  /**
   * Calls `callback` with the window's maximized state now and again after every
   * resize; answers the unsubscribe function.
   */
  async onMaximizedChange(callback: (maximized: boolean) => void): Promise<() => void> {
    const mod = await loadWindow();
    const handle = mod.currentWindow();
    const ask = () => {
      mod.isMaximized(handle).then(callback, () => {});
    };
    ask();
    return mod.onResized(ask);
  },
};
