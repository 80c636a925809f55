// Cached archive listings and extracted entries. Both read the archive's bytes
// through the stored-object cache (downloading them there when absent), stay
// fresh forever, are dropped ten minutes after the last viewer stopped using
// them, and are never retried: a broken archive stays broken.
import { useEffect } from 'react';
import { useAtomValue } from 'jotai';
import { atomWithQuery, queryClientAtom } from 'jotai-tanstack-query';
import { QueryObserver, type QueryClient } from '@tanstack/react-query';
import { artifactBytesOptions, BYTES_GC_TIME_MS } from '../data/queries';
import { perKey } from '../data/perKey';
import { queryKeys } from '../data/keys';
import { lastSegment } from './names';
import { listArchiveEntries, readArchiveEntry, type ArchiveEntry } from './archive';

const archiveBytes = (qc: QueryClient, storagePath: string) => qc.fetchQuery(artifactBytesOptions(storagePath));

export function archiveEntriesOptions(qc: QueryClient, storagePath: string) {
  return {
    queryKey: queryKeys.archiveEntries(storagePath),
    queryFn: async (): Promise<ArchiveEntry[]> => listArchiveEntries(await archiveBytes(qc, storagePath), lastSegment(storagePath)),
    staleTime: Infinity,
    gcTime: BYTES_GC_TIME_MS,
    retry: false,
  };
}

export function archiveEntryBytesOptions(qc: QueryClient, storagePath: string, entry: ArchiveEntry) {
  return {
    queryKey: queryKeys.archiveEntryBytes(storagePath, entry.path),
    queryFn: async (): Promise<ArrayBuffer> => readArchiveEntry(await archiveBytes(qc, storagePath), lastSegment(storagePath), entry),
    staleTime: Infinity,
    gcTime: BYTES_GC_TIME_MS,
    retry: false,
  };
}

/** The sorted files of one stored archive. */
export const archiveEntriesQuery = perKey((storagePath: string) =>
  atomWithQuery((get) => archiveEntriesOptions(get(queryClientAtom), storagePath)),
);

/** The bytes of one archive entry; one query atom per [storage path, entry path, entry size]. */
const entryBytesAtoms = perKey((key: string) => {
  const [storagePath, path, size] = JSON.parse(key) as [string, string, number];
  return atomWithQuery((get) => archiveEntryBytesOptions(get(queryClientAtom), storagePath, { path, size }));
});

export function archiveEntryBytesQuery(storagePath: string, entry: ArchiveEntry) {
  return entryBytesAtoms(JSON.stringify([storagePath, entry.path, entry.size]));
}

/**
 * Keeps a stored archive's bytes cached while the calling view is mounted.
 * Listings and extractions read the bytes once and do not watch them, so
 * without a watcher they would leave the cache ten minutes after the last read
 * although a tab still shows the archive, and the next entry viewed would
 * download the whole archive again. The watcher never reads by itself.
 */
export function useArchiveBytesKept(storagePath: string): void {
  const qc = useAtomValue(queryClientAtom);
  useEffect(() => {
    const watcher = new QueryObserver(qc, { ...artifactBytesOptions(storagePath), enabled: false });
    return watcher.subscribe(() => {});
  }, [qc, storagePath]);
}
