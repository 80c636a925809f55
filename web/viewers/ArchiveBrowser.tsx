// The files of one stored archive, listed from memory, with view buttons for
// the entries a viewer can show.
import { memo } from 'react';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxIconButton, IxMessageBar, IxSpinner } from '@siemens/ix-react';
import { glyphClass } from '../timeline/glyphs';
import type { JobArtifact } from '../data/types';
import { archiveSummary, describeViewerError, entryMeta, isViewableEntry, type ArchiveEntry } from './archive';
import { archiveEntriesQuery, archiveEntryBytesQuery, useArchiveBytesKept } from './queries';
import { artifactBytesQuery } from '../data/queries';
import { FileViewer } from './FileViewer';
import { lastSegment } from './names';

export interface ArchiveBrowserProps {
  artifact: JobArtifact;
  id: string;
  onView: (entry: ArchiveEntry, index: number) => void;
}

// An archive can list thousands of files: their icon comes from the style sheet.
const DOCUMENT_GLYPH = glyphClass('document');

const EntryRow = memo(function EntryRow({
  entry,
  index,
  rootId,
  label,
  onView,
}: {
  entry: ArchiveEntry;
  index: number;
  rootId: string;
  label: string;
  onView: (entry: ArchiveEntry, index: number) => void;
}) {
  return (
    <li className="mr-artifact">
      <span className="mr-artifact__icon">
        <span className={DOCUMENT_GLYPH} />
      </span>
      <div className="mr-grow">
        <div className="mr-ellipsis" title={entry.path}>
          {lastSegment(entry.path)}
        </div>
        <div className="mr-file__meta mr-ellipsis">{entryMeta(entry)}</div>
      </div>
      {isViewableEntry(entry) && (
        <IxIconButton
          id={`${rootId}-view-${index}`}
          icon="eye"
          variant="subtle-tertiary"
          title={label}
          aria-label={`${label} ${entry.path}`}
          onClick={() => onView(entry, index)}
        />
      )}
    </li>
  );
});

export function ArchiveBrowser({ artifact, id, onView }: ArchiveBrowserProps) {
  const { t } = useTranslation();
  const listing = useAtomValue(archiveEntriesQuery(artifact.storage_path));
  useArchiveBytesKept(artifact.storage_path);
  let body;
  if (listing.isError) {
    body = (
      <IxMessageBar type="alarm" persistent>
        {t('archive.failed', { message: describeViewerError(t, listing.error) })}
      </IxMessageBar>
    );
  } else if (!listing.data) {
    body = (
      <div className="mr-row mr-archive__opening">
        <IxSpinner size="small" />
        <span className="mr-weak">{t('archive.opening')}</span>
      </div>
    );
  } else {
    const entries = listing.data;
    const label = t('viewer.view');
    body = (
      <>
        <p className="mr-weak mr-archive__summary">{t('archive.summary', archiveSummary(entries))}</p>
        {entries.length === 0 ? (
          <p className="mr-weak">{t('archive.empty')}</p>
        ) : (
          <ul className="mr-artifacts">
            {entries.map((entry, index) => (
              <EntryRow key={entry.path} entry={entry} index={index} rootId={id} label={label} onView={onView} />
            ))}
          </ul>
        )}
      </>
    );
  }
  return (
    <div id={id} className="mr-archive">
      {body}
    </div>
  );
}

/** The viewer frame over a stored file's cached bytes. */
export function ArtifactViewer({ artifact, id }: { artifact: JobArtifact; id: string }) {
  const bytes = useAtomValue(artifactBytesQuery(artifact.storage_path));
  return <FileViewer name={artifact.name} bytes={bytes} id={id} />;
}

/** The viewer frame over one extracted archive entry. */
export function ArchiveEntryViewer({ artifact, entry, id }: { artifact: JobArtifact; entry: ArchiveEntry; id: string }) {
  const bytes = useAtomValue(archiveEntryBytesQuery(artifact.storage_path, entry));
  useArchiveBytesKept(artifact.storage_path);
  return <FileViewer name={entry.path} bytes={bytes} id={id} />;
}
