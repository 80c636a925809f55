// The served web bundle confirms itself once the application has rendered and the page
// has run for a moment; a page that ends on the error screen never confirms, so the shell
// rolls such a bundle back at its next start.

export const CONFIRM_AFTER_MS = 1500;

export interface StartupConfirmation {
  /** The application has rendered (its first commit). */
  rendered(): void;
  /** A render error replaced the application: no confirmation from this page. */
  failed(): void;
}

/** Starts the wait; `confirm` runs once, when both the delay has passed and the application rendered. */
export function startupConfirmation(
  confirm: () => Promise<unknown>,
  delayMs = CONFIRM_AFTER_MS,
): StartupConfirmation {
  let rendered = false;
  let failed = false;
  let due = false;
  let sent = false;
  const maybeConfirm = () => {
    if (!rendered || !due || failed || sent) return;
    sent = true;
    void confirm().catch(() => {});
  };
  setTimeout(() => {
    due = true;
    maybeConfirm();
  }, delayMs);
  return {
    rendered() {
      rendered = true;
      maybeConfirm();
    },
    failed() {
      failed = true;
    },
  };
}
