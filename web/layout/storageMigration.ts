import { pageStorage } from '../settings/localStore';

export const FORMER_KEY_PREFIX = 'mirelo-';
export const KEY_PREFIX = 'corvane-';

/**
 * Copies every stored value kept under the former key prefix to the same key
 * under the current prefix, unless the current key already holds a value.
 * Old keys stay where they are, so an older build still finds its settings.
 * Any storage error ends the copy silently.
 */
export function migrateStorageKeys(storage: Storage | null = pageStorage()): void {
  if (!storage) return;
  try {
    // Take the key list first: writing while walking `key(i)` shifts the indices.
    const formerKeys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && key.startsWith(FORMER_KEY_PREFIX)) formerKeys.push(key);
    }
    for (const formerKey of formerKeys) {
      const key = KEY_PREFIX + formerKey.slice(FORMER_KEY_PREFIX.length);
      if (storage.getItem(key) !== null) continue;
      const value = storage.getItem(formerKey);
      if (value !== null) storage.setItem(key, value);
    }
  } catch {
    // Storage refused or full: start with whatever was copied so far.
  }
}
