/**
 * The text of a failed drawing load. The library rejects with strings from its worker and
 * with a bare event when the worker cannot start, which has no message of its own.
 */
export function dxfErrorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  if (typeof error === 'string' && error) return error;
  return 'DXF worker failed';
}
