// Small shared pieces of the data layer.
import { atom, type Atom } from 'jotai';
import { noteFailureStatus } from './failures';

interface Answer<T> {
  data: T | null;
  error: unknown;
  /** The HTTP status of a table or procedure answer (0 when the backend gave none). */
  status?: number;
}

/** The data of a backend answer, or its error raised as the client library gave it. */
export function must<T>({ data, error, status }: Answer<T>): T {
  if (error) {
    noteFailureStatus(error, status);
    throw error;
  }
  return data as T;
}

/**
 * An atom mapping id → row over a loaded list (empty while none is loaded). The
 * map is rebuilt only when the list itself changes, not on every query status
 * change, so readers do not re-render for nothing.
 */
export function indexByIdAtom<T extends { id: string }>(listAtom: Atom<T[] | undefined>): Atom<ReadonlyMap<string, T>> {
  const empty: ReadonlyMap<string, T> = new Map();
  let lastList: T[] | undefined;
  let lastMap = empty;
  return atom((get) => {
    const list = get(listAtom);
    if (!list) return empty;
    if (list !== lastList) {
      lastList = list;
      lastMap = new Map(list.map((row) => [row.id, row]));
    }
    return lastMap;
  });
}
