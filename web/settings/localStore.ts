// Guarded access to the page's local storage. Some browsers refuse it outright
// (storage disabled, sandboxed frames) and then even touching `localStorage`
// throws; every value then counts as absent and writes are dropped.

export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return pageStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    pageStorage()?.setItem(key, value);
  } catch {
    // Full or refused storage: the value simply is not kept.
  }
}

export function removeStored(key: string): void {
  try {
    pageStorage()?.removeItem(key);
  } catch {
    // Nothing to do: the key stays whatever it was.
  }
}
