// How a failed read failed, as far as the cache's retry and re-read rules care:
// the backend refused the request as malformed (asking again gets the same
// answer), or the backend could not be reached (asking again once it is back
// may well succeed).
const statuses = new WeakMap<object, number>();

/**
 * Notes the HTTP status that came with a backend answer's error (0 when no
 * answer came at all). The error itself stays as the client library made it.
 */
export function noteFailureStatus(error: unknown, status: unknown): void {
  if (typeof error === 'object' && error !== null && typeof status === 'number') statuses.set(error, status);
}

/** The HTTP status a failure came with: 0 for none at all, undefined when unknown. */
export function failureStatus(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const noted = statuses.get(error);
  if (noted !== undefined) return noted;
  // Storage and auth errors carry their status themselves.
  const own = (error as { status?: unknown }).status;
  if (typeof own === 'number') return own;
  // A fetch that got no answer fails with a TypeError; storage wraps it.
  if (error instanceof TypeError || (error as { originalError?: unknown }).originalError instanceof TypeError) return 0;
  return undefined;
}

/** The backend answered that the request itself is malformed (such as a job id that is no id). */
export function refusedAsMalformed(error: unknown): boolean {
  return failureStatus(error) === 400;
}

/** The backend could not be reached, or a gateway in front of it said it is unavailable. */
export function backendUnreachable(error: unknown): boolean {
  const status = failureStatus(error);
  return status === 0 || status === 502 || status === 503 || status === 504;
}

/** A failed read is tried once more, unless the backend refused it as malformed. */
export function retryRead(failureCount: number, error: unknown): boolean {
  return failureCount < 1 && !refusedAsMalformed(error);
}
