// The viewer frame: downloading, then the viewer the file's name asks for,
// with its loading, failure and crash states.
import { Suspense, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxButton, IxMessageBar, IxSpinner, showToast } from '@siemens/ix-react';
import { ErrorBoundary } from '../layout/ErrorBoundary';
import { MarkdownView } from '../timeline/MarkdownView';
import { exportPdf } from '../desktop/pdf';
import { notifySaved } from '../desktop/save';
import { downloadDirAtom } from '../settings/store';
import { errorMessage } from '../i18n/format';
import { ArchiveError, decodeMarkdownText, describeViewerError, isTooLargeToView, viewerKind } from './archive';
import { LazyDxfDrawingViewer, LazyStepViewer, retryFailedViewerModules } from './lazyViewers';
import { lastSegment } from './names';

/** What the frame knows of the bytes it shows: the state of their cached query. */
export interface BytesState {
  data?: ArrayBuffer;
  isError: boolean;
  error: unknown;
}

export function ViewerLoading({ text, id }: { text: string; id: string }) {
  return (
    <div id={id} className="mr-viewer mr-viewer--loading">
      <div className="mr-viewer__overlay">
        <IxSpinner />
        <span>{text}</span>
      </div>
    </div>
  );
}

function ViewerCrashed({ id, error, retry }: { id: string; error: Error; retry: () => void }) {
  const { t } = useTranslation();
  return (
    <div id={id} className="mr-viewer mr-viewer--loading">
      <div className="mr-viewer__overlay">
        <IxMessageBar type="alarm" persistent>
          {t('viewer.failed', { message: error.message })}
        </IxMessageBar>
        <IxButton
          variant="secondary"
          onClick={() => {
            retryFailedViewerModules();
            retry();
          }}
        >
          {t('common.retry')}
        </IxButton>
      </div>
    </div>
  );
}

export function FileViewer({ name, bytes, id }: { name: string; bytes: BytesState; id: string }) {
  const { t } = useTranslation();
  // A file too large for its viewer is refused before the viewer sees (or decodes) it.
  const refused = bytes.data && isTooLargeToView(name, bytes.data.byteLength) ? new ArchiveError('tooLarge') : null;
  if (bytes.isError || refused) {
    return (
      <IxMessageBar id={id} type="alarm" persistent>
        {t('viewer.failed', { message: describeViewerError(t, refused ?? bytes.error) })}
      </IxMessageBar>
    );
  }
  if (!bytes.data) return <ViewerLoading id={id} text={t('viewer.downloading')} />;
  const kind = viewerKind(name);
  const data = bytes.data;
  return (
    <ErrorBoundary fallback={(error, reset) => <ViewerCrashed id={id} error={error} retry={reset} />}>
      <Suspense fallback={<ViewerLoading id={id} text={t('viewer.starting')} />}>
        {kind === 'step' ? (
          <LazyStepViewer id={id} data={data} />
        ) : kind === 'markdown' ? (
          <MarkdownDocument id={id} data={data} name={lastSegment(name)} />
        ) : (
          <LazyDxfDrawingViewer id={id} data={data} />
        )}
      </Suspense>
    </ErrorBoundary>
  );
}

/** A Markdown file, with its Export PDF button and, while an export runs, the print root. */
export function MarkdownDocument({ data, id, name }: { data: ArrayBuffer; id: string; name: string }) {
  const { t } = useTranslation();
  const downloadDir = useAtomValue(downloadDirAtom);
  const text = useMemo(() => decodeMarkdownText(data), [data]);
  const [exporting, setExporting] = useState(false);
  const [printing, setPrinting] = useState(false);

  const exportDocument = async () => {
    setExporting(true);
    try {
      const answer = await exportPdf(
        name,
        downloadDir,
        () => setPrinting(true),
        () => setPrinting(false),
      );
      if (answer?.kind === 'saved') notifySaved(t, answer.path, t('viewer.pdfSaved', { path: answer.path }));
    } catch (error) {
      void showToast({ type: 'error', title: t('common.error'), message: errorMessage(error) });
    } finally {
      setExporting(false);
    }
  };

  return (
    <div id={id} className="mr-viewer">
      <div className="mr-viewer__toolbar">
        <IxButton id={`${id}-pdf`} variant="subtle-tertiary" icon="pdf-document" loading={exporting} onClick={() => void exportDocument()}>
          {t('viewer.exportPdf')}
        </IxButton>
      </div>
      <div className="mr-md-doc">
        <MarkdownView>{text}</MarkdownView>
      </div>
      {printing &&
        createPortal(
          <div id="mr-print-root" className="mr-print-doc">
            <MarkdownView>{text}</MarkdownView>
          </div>,
          document.body,
        )}
    </div>
  );
}
