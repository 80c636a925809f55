import { describe, expect, it } from 'vitest';
import { migrateStorageKeys } from './storageMigration';

/** An in-memory Storage whose key order is insertion order, like the browsers'. */
class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  failWritesAfter = Infinity;
  writes = 0;
  get length() {
    return this.items.size;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.writes >= this.failWritesAfter) throw new DOMException('full', 'QuotaExceededError');
    this.writes += 1;
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
  snapshot() {
    return Object.fromEntries(this.items);
  }
}

function storageWith(entries: Record<string, string>) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(entries)) storage.setItem(key, value);
  storage.writes = 0;
  return storage;
}

describe('migrateStorageKeys', () => {
  it.each([
    [
      'copies a former key when the new one is absent, keeping the old one',
      { 'mirelo-theme': '"light"' },
      { 'mirelo-theme': '"light"', 'corvane-theme': '"light"' },
    ],
    [
      'never overwrites an existing new key',
      { 'mirelo-theme': '"light"', 'corvane-theme': '"dark"' },
      { 'mirelo-theme': '"light"', 'corvane-theme': '"dark"' },
    ],
    [
      'copies every former key, the session included',
      { 'mirelo-auth': '{"access_token":"t"}', 'mirelo-locale': 'en', 'mirelo-menu-pinned': 'true', other: 'x' },
      {
        'mirelo-auth': '{"access_token":"t"}',
        'mirelo-locale': 'en',
        'mirelo-menu-pinned': 'true',
        other: 'x',
        'corvane-auth': '{"access_token":"t"}',
        'corvane-locale': 'en',
        'corvane-menu-pinned': 'true',
      },
    ],
    [
      'copies an empty value too',
      { 'mirelo-download-dir': '' },
      { 'mirelo-download-dir': '', 'corvane-download-dir': '' },
    ],
    ['leaves other keys alone', { 'xmirelo-theme': '1', 'Mirelo-theme': '2' }, { 'xmirelo-theme': '1', 'Mirelo-theme': '2' }],
  ])('%s', (_case, before, after) => {
    const storage = storageWith(before);
    migrateStorageKeys(storage);
    expect(storage.snapshot()).toEqual(after);
  });

  it('visits every former key even though writing changes the key order', () => {
    const keys = Array.from({ length: 20 }, (_, i) => `mirelo-k${i}`);
    const storage = storageWith(Object.fromEntries(keys.map((k) => [k, k])));
    migrateStorageKeys(storage);
    for (const key of keys) expect(storage.getItem(key.replace('mirelo-', 'corvane-'))).toBe(key);
  });

  it('stops silently when storage refuses a write', () => {
    const storage = storageWith({ 'mirelo-a': '1', 'mirelo-b': '2' });
    storage.failWritesAfter = 1;
    expect(() => migrateStorageKeys(storage)).not.toThrow();
    expect(storage.getItem('corvane-a')).toBe('1');
    expect(storage.getItem('corvane-b')).toBeNull();
  });

  it('does nothing without usable storage', () => {
    expect(() => migrateStorageKeys(null)).not.toThrow();
  });
});
