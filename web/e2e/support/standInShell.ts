// A stand-in for the desktop shell's page bridge, installed before the page loads: the page
// then runs in its desktop mode, and the test reads which commands it sent.
import type { Page } from '@playwright/test';

const GLOBAL = '__CORVANE_BRIDGE__';

/**
 * Commands answer from `answers` by name (null when not listed); a command listed with
 * `'never'` never answers. `window.is_maximized` answers false.
 */
export async function installStandInShell(page: Page, answers: Record<string, unknown> = {}): Promise<void> {
  await page.addInitScript(
    ({ global, answers }) => {
      const calls: string[] = [];
      Object.defineProperty(window, global, {
        value: {
          calls,
          async invoke(command: string) {
            calls.push(command);
            if (answers[command] === 'never') return new Promise(() => {});
            if (command === 'window.is_maximized') return false;
            return answers[command] ?? null;
          },
          async listen() {
            return () => {};
          },
        },
      });
    },
    { global: GLOBAL, answers },
  );
}

/** The commands the page sent to the stand-in so far, in order. */
export function standInCalls(page: Page): Promise<string[]> {
  return page.evaluate((global) => (window as unknown as Record<string, { calls: string[] }>)[global].calls, GLOBAL);
}
