// A job's input or output files with their view, browse and download buttons.
import { memo } from 'react';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxIcon, IxIconButton, IxSpinner, IxTooltip, showToast } from '@siemens/ix-react';
import { downloadArtifact } from '../data/mutations';
import type { JobArtifact } from '../data/types';
import { notifySaved } from '../desktop/save';
import { errorMessage, formatBytes, formatDateTime } from '../i18n/format';
import { isArchiveName, viewerKind } from './archive';

export interface ArtifactListProps {
  artifacts: readonly JobArtifact[];
  emptyText: string;
  onView?: (artifact: JobArtifact) => void;
  onBrowse?: (artifact: JobArtifact) => void;
}

function IconAction({ id, icon, label, tooltip, onClick }: { id: string; icon: string; label: string; tooltip: string; onClick: () => void }) {
  return (
    <>
      <IxIconButton id={id} icon={icon} variant="subtle-tertiary" aria-label={label} onClick={onClick} />
      <IxTooltip for={`#${CSS.escape(id)}`}>{tooltip}</IxTooltip>
    </>
  );
}

const ArtifactRow = memo(function ArtifactRow({
  artifact,
  downloading,
  onView,
  onBrowse,
  onDownload,
}: {
  artifact: JobArtifact;
  downloading: boolean;
  onView?: (artifact: JobArtifact) => void;
  onBrowse?: (artifact: JobArtifact) => void;
  onDownload: (artifact: JobArtifact) => void;
}) {
  const { t } = useTranslation();
  const { id, name } = artifact;
  return (
    <li className={`mr-artifact mr-artifact--${artifact.kind}`}>
      <span className="mr-artifact__icon">
        <IxIcon name="document" size="16" />
      </span>
      <div className="mr-grow">
        <div className="mr-ellipsis" title={name}>
          {name}
        </div>
        <div className="mr-file__meta">{`${formatBytes(artifact.size_bytes)} · ${formatDateTime(artifact.created_at)}`}</div>
      </div>
      {onView && viewerKind(name) && (
        <IconAction id={`view-${id}`} icon="eye" label={`${t('viewer.view')} ${name}`} tooltip={t('viewer.view')} onClick={() => onView(artifact)} />
      )}
      {onBrowse && isArchiveName(name) && (
        <IconAction
          id={`browse-${id}`}
          icon="folder-open"
          label={`${t('archive.browse')} ${name}`}
          tooltip={t('archive.browse')}
          onClick={() => onBrowse(artifact)}
        />
      )}
      {downloading ? (
        <IxSpinner size="small" />
      ) : (
        <IconAction id={`download-${id}`} icon="download" label={t('job.download')} tooltip={t('job.download')} onClick={() => onDownload(artifact)} />
      )}
    </li>
  );
});

export function ArtifactList({ artifacts, emptyText, onView, onBrowse }: ArtifactListProps) {
  const { t } = useTranslation();
  // One download mutation for the whole page: the spinner marks the file of the latest download.
  const download = useAtomValue(downloadArtifact);
  const pendingId = download.isPending ? download.variables?.id : undefined;
  const run = download.mutateAsync;

  // Each download reports through its own promise: the callbacks that `mutate` takes
  // belong to the shared mutation and would be replaced by the next download's.
  const onDownload = (artifact: JobArtifact) => {
    run(artifact).then(
      (path) => {
        if (path) notifySaved(t, path);
      },
      (error: unknown) => void showToast({ type: 'error', title: t('common.error'), message: errorMessage(error) }),
    );
  };

  if (artifacts.length === 0) return <p className="mr-weak mr-flush">{emptyText}</p>;
  return (
    <ul className="mr-artifacts">
      {artifacts.map((a) => (
        <ArtifactRow
          key={a.id}
          artifact={a}
          downloading={pendingId !== undefined && pendingId === a.id}
          onView={onView}
          onBrowse={onBrowse}
          onDownload={onDownload}
        />
      ))}
    </ul>
  );
}
