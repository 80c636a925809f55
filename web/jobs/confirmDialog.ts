import { showMessage } from '@siemens/ix-react';

/**
 * Asks a question in the design system's message box (question icon, the
 * title, the message, a secondary cancel and a primary okay button). True only
 * when the okay button closed it; the cancel button or any other dismissal is false.
 */
export async function confirmDialog(title: string, message: string, okay: string, cancel: string): Promise<boolean> {
  const answer = await showMessage.question(title, message, okay, cancel);
  return new Promise((resolve) => {
    answer.once((detail) => resolve((detail as { actionId?: string } | undefined)?.actionId === 'okay'));
  });
}
