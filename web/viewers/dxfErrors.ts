import { REFUSED_NAME } from './dxfBounds';

/**
 * The text of a failed drawing load. The library rejects with strings from its worker and
 * with a bare event when the worker cannot start, which has no message of its own. A
 * drawing the worker refused arrives as the refusal's name and text: the text is shown.
 */
export function dxfErrorMessage(error: unknown): string {
  if (typeof error === 'string' && error.startsWith(`${REFUSED_NAME}: `)) return error.slice(REFUSED_NAME.length + 2);
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  if (typeof error === 'string' && error) return error;
  return 'DXF worker failed';
}
