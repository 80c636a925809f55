// One job, live: its status and actions, the result, the timeline, a custom
// job's instructions and up to six open file views, beside its overview and
// its output and input files.
import { useCallback, useMemo, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxEmptyState,
  IxIcon,
  IxIconButton,
  IxKeyValue,
  IxKeyValueList,
  IxMessageBar,
  IxPill,
  IxSpinner,
  IxTabItem,
  IxTabs,
  IxTooltip,
  IxTypography,
  showToast,
} from '@siemens/ix-react';
import { jobArtifactsQuery, jobEventsQuery, jobQuery, workersByIdAtom } from '../data/queries';
import { BundleTooLargeError, cancelJob, deleteDraft, downloadOutputsZip, rerunJob, submitJob } from '../data/mutations';
import { useJobRealtime } from '../data/realtime';
import type { Job, JobArtifact, JobEvent } from '../data/types';
import { notifySaved } from '../desktop/save';
import { codedText } from '../i18n';
import { DASH, effortLabel, errorMessage, formatDateTime, formatDuration } from '../i18n/format';
import { isAdminAtom } from '../session/atoms';
import { PageHeader } from '../layout/PageHeader';
import { JobStatusPill } from '../layout/StatusPills';
import { agentsByIdAtom, jobAgentLabel } from '../layout/agents';
import { JobTimeline } from '../timeline/JobTimeline';
import { MarkdownView } from '../timeline/MarkdownView';
import { ArtifactList } from '../viewers/ArtifactList';
import { ArchiveBrowser, ArchiveEntryViewer, ArtifactViewer } from '../viewers/ArchiveBrowser';
import type { ArchiveEntry } from '../viewers/archive';
import { lastSegment } from '../viewers/names';
import { confirmDialog } from './confirmDialog';
import { engineLabel } from './constants';
import {
  browseTab,
  closeTab,
  currentTab,
  defaultTab,
  entryTab,
  errorText,
  hasResult,
  isActive,
  isFinished,
  mayRunAgain,
  offeredTabs,
  openTab,
  priorityKey,
  viewTab,
  type SelectedTab,
  type ViewerTab,
} from './detail';
import { useNow } from './useNow';
import '../timeline/icons';
import '../viewers/viewers.css';
import '../viewers/files.css';
import './detail.css';

const NO_ARTIFACTS: JobArtifact[] = [];
const NO_EVENTS: JobEvent[] = [];
/** Running times move on this often on this page. */
const DETAIL_TICK_MS = 15_000;

function errorToast(title: string, error: unknown, message?: string) {
  void showToast({ type: 'error', title, message: message ?? errorMessage(error) });
}

function Panel({ id, title, actions, children }: { id?: string; title: string; actions?: React.ReactNode; children: React.ReactNode }) {
  return (
    <IxCard variant="outline" passive className="mr-panel" id={id}>
      <IxCardContent>
        <IxCardTitle>
          <IxTypography format="h4" className="mr-grow mr-ellipsis" title={title}>
            {title}
          </IxTypography>
          {actions}
        </IxCardTitle>
        {children}
      </IxCardContent>
    </IxCard>
  );
}

export default function JobDetailPage() {
  const { id = '' } = useParams();
  useJobRealtime(id);
  const query = useAtomValue(jobQuery(id));
  const [selected, setSelected] = useState<SelectedTab>(null);
  const [tabs, setTabs] = useState<ViewerTab[]>([]);

  if (query.isPending) {
    return (
      <div className="mr-page mr-center">
        <IxSpinner size="medium" />
      </div>
    );
  }
  const job = query.data;
  if (!job) return <JobNotFound />;
  return <JobDetail job={job} selected={selected} setSelected={setSelected} tabs={tabs} setTabs={setTabs} />;
}

function JobNotFound() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const back = () => navigate('/jobs');
  return (
    <div className="mr-page">
      <PageHeader title={t('job.notFound')} hasBackButton onBackButtonClick={back} />
      <IxButton id="job-back-btn" variant="secondary" icon="arrow-left" onClick={back}>
        {t('job.back')}
      </IxButton>
    </div>
  );
}

interface DetailProps {
  job: Job;
  selected: SelectedTab;
  setSelected: (tab: SelectedTab) => void;
  tabs: ViewerTab[];
  setTabs: (update: (tabs: ViewerTab[]) => ViewerTab[]) => void;
}

function JobDetail({ job, selected, setSelected, tabs, setTabs }: DetailProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const now = useNow(DETAIL_TICK_MS);
  const isAdmin = useAtomValue(isAdminAtom);
  const workers = useAtomValue(workersByIdAtom);
  const agents = useAtomValue(agentsByIdAtom);
  const artifacts = useAtomValue(jobArtifactsQuery(job.id)).data ?? NO_ARTIFACTS;

  const submit = useAtomValue(submitJob);
  const cancel = useAtomValue(cancelJob);
  const remove = useAtomValue(deleteDraft);
  const rerun = useAtomValue(rerunJob);
  const bundle = useAtomValue(downloadOutputsZip);
  const busy = submit.isPending || cancel.isPending || remove.isPending || rerun.isPending;

  const inputs = useMemo(() => artifacts.filter((a) => a.kind === 'input'), [artifacts]);
  const outputs = useMemo(() => artifacts.filter((a) => a.kind === 'output'), [artifacts]);
  const byId = useMemo(() => new Map(artifacts.map((a) => [String(a.id), a])), [artifacts]);

  const active = isActive(job);
  const finished = isFinished(job);
  const withResult = hasResult(job, outputs.length);
  const shownTabs = tabs.filter((tab) => byId.has(String(tab.artifactId)));
  const custom = !job.builtin_agent;
  const current = currentTab(
    selected,
    offeredTabs(finished, custom, shownTabs.map((tab) => tab.key)),
    defaultTab(finished, withResult),
  );

  const open = useCallback(
    (tab: ViewerTab) => {
      setTabs((list) => openTab(list, tab));
      setSelected(`file:${tab.key}`);
    },
    [setTabs, setSelected],
  );
  const onView = useCallback((a: JobArtifact) => open(viewTab(a.id)), [open]);
  const onBrowse = useCallback((a: JobArtifact) => open(browseTab(a.id)), [open]);
  const close = (key: string) => {
    const next = closeTab(tabs, key, selected, current);
    setTabs(() => next.tabs);
    setSelected(next.selected);
  };

  // Actions ------------------------------------------------------------------
  const doSubmit = () =>
    submit.mutate(job.id, {
      onSuccess: () => void showToast({ type: 'success', message: t('newJob.success') }),
      onError: (e) => errorToast(t('common.error'), e),
    });
  const doCancel = async () => {
    if (!(await confirmDialog(t('job.cancel'), t('job.cancelConfirm'), t('job.cancel'), t('common.back')))) return;
    cancel.mutate(job.id, {
      onSuccess: () => void showToast({ type: 'info', message: t('job.cancelled') }),
      onError: (e) => errorToast(t('common.error'), e),
    });
  };
  const doDelete = async () => {
    if (!(await confirmDialog(t('job.deleteDraft'), t('job.deleteDraftConfirm'), t('job.deleteDraft'), t('common.cancel')))) return;
    remove.mutate(job, {
      onSuccess: () => {
        void showToast({ type: 'success', message: t('job.draftDeleted') });
        navigate('/jobs');
      },
      onError: (e) => errorToast(t('common.error'), e),
    });
  };
  const doRerun = () =>
    rerun.mutate(job, {
      onSuccess: (copy) => {
        void showToast({ type: 'success', message: t('job.rerunQueued') });
        setSelected(null);
        navigate(`/jobs/${copy.id}`);
      },
      onError: (e) => errorToast(t('common.error'), e),
    });
  const doDownloadAll = () =>
    bundle.mutate(
      { fileName: t('job.outputsBundle', { title: job.title }), artifacts: outputs },
      {
        onSuccess: (path) => {
          if (path) notifySaved(t, path);
        },
        onError: (e) => errorToast(t('common.error'), e, e instanceof BundleTooLargeError ? t('job.bundleTooLarge') : undefined),
      },
    );

  const actions = (
    <>
      {job.status === 'draft' && (
        <>
          <IxButton id="job-delete-draft-btn" variant="danger-tertiary" icon="trashcan" loading={remove.isPending} disabled={busy} onClick={() => void doDelete()}>
            {t('job.deleteDraft')}
          </IxButton>
          <IxButton id="job-submit-draft-btn" variant="primary" icon="rocket" loading={submit.isPending} disabled={busy} onClick={doSubmit}>
            {t('job.submit')}
          </IxButton>
        </>
      )}
      {active && (
        <IxButton id="job-cancel-btn" variant="danger-secondary" icon="cancel" loading={cancel.isPending} disabled={busy} onClick={() => void doCancel()}>
          {t('job.cancel')}
        </IxButton>
      )}
      {mayRunAgain(job, isAdmin) && (
        <IxButton id="job-rerun-btn" variant="secondary" icon="redo" loading={rerun.isPending} disabled={busy} onClick={doRerun}>
          {t('job.rerun')}
        </IxButton>
      )}
    </>
  );

  // Tabs ---------------------------------------------------------------------
  const tabLabel = (tab: ViewerTab, artifact: JobArtifact) => {
    const name = tab.entry ? tab.entry.path : artifact.name;
    const tooltip = tab.entry ? `${artifact.name} › ${tab.entry.path}` : artifact.name;
    const closeLabel = t('viewer.close', { name });
    return (
      <span className="mr-view-tab" title={tooltip}>
        {tab.key.startsWith('browse-') && <IxIcon name="folder-open" size="16" />}
        <span className="mr-ellipsis">{lastSegment(name)}</span>
        <IxIconButton
          id={`job-tab-close-${tab.key}`}
          icon="close"
          size="16"
          variant="subtle-tertiary"
          aria-label={closeLabel}
          title={closeLabel}
          onClickCapture={(e) => {
            // The tab bar selects a tab on click unless the click was taken.
            e.preventDefault();
            e.stopPropagation();
            close(tab.key);
          }}
        />
      </span>
    );
  };

  return (
    <div className="mr-page">
      <PageHeader
        title={job.title}
        headerSlot={<JobStatusPill status={job.status} />}
        hasBackButton
        onBackButtonClick={() => navigate('/jobs')}
        actions={actions}
      />
      <div className="mr-detail-grid">
        <div className="mr-stack mr-detail-main">
          <IxTabs activeTabKey={current}>
            {finished && (
              <IxTabItem id="job-tab-result" tabKey="result" onTabClick={() => setSelected('result')}>
                {t('job.result')}
              </IxTabItem>
            )}
            <IxTabItem id="job-tab-timeline" tabKey="timeline" onTabClick={() => setSelected('timeline')}>
              {t('job.timeline')}
            </IxTabItem>
            {custom && (
              <IxTabItem id="job-tab-instructions" tabKey="instructions" onTabClick={() => setSelected('instructions')}>
                {t('job.instructions')}
              </IxTabItem>
            )}
            {shownTabs.map((tab) => (
              <IxTabItem key={tab.key} id={`job-tab-${tab.key}`} tabKey={`file:${tab.key}`} onTabClick={() => setSelected(`file:${tab.key}`)}>
                {tabLabel(tab, byId.get(String(tab.artifactId))!)}
              </IxTabItem>
            ))}
          </IxTabs>

          {shownTabs.map((tab) => (
            <FilePanel key={tab.key} tab={tab} artifact={byId.get(String(tab.artifactId))!} hidden={current !== `file:${tab.key}`} open={open} />
          ))}

          {current === 'timeline' && <TimelinePanel job={job} active={active} />}

          {current === 'instructions' && (
            <Panel id="job-instructions" title={t('job.instructions')}>
              <MarkdownView className="mr-instructions">{job.instructions}</MarkdownView>
            </Panel>
          )}

          {current === 'result' && <ResultPanels job={job} withResult={withResult} />}
        </div>

        <div className="mr-stack mr-detail-side">
          <Panel id="job-overview" title={t('job.overview')}>
            <IxKeyValueList striped className="mr-overview">
              <IxKeyValue label={t('job.agent')} labelPosition="left" value={jobAgentLabel(job, agents, t('newJob.customAgent'))} />
              <IxKeyValue label={t('job.engine')} labelPosition="left" value={job.engine ? engineLabel(job.engine) : t('job.engineAny')} />
              {job.target_worker_id && (
                <IxKeyValue
                  label={t('job.targetWorker')}
                  labelPosition="left"
                  value={workers.get(job.target_worker_id)?.name ?? t('common.unknown')}
                />
              )}
              {typeof job.options?.effort === 'string' && job.options.effort !== '' && (
                <IxKeyValue label={t('job.effort')} labelPosition="left" value={effortLabel(job.options.effort)} />
              )}
              {job.builtin_agent && job.options?.locale && (
                <IxKeyValue label={t('job.reportLanguage')} labelPosition="left" value={job.options.locale === 'en' ? 'English' : '简体中文'} />
              )}
              <IxKeyValue
                label={t('job.worker')}
                labelPosition="left"
                value={job.worker_id ? (workers.get(job.worker_id)?.name ?? t('common.unknown')) : DASH}
              />
              <IxKeyValue label={t('job.priority')} labelPosition="left" value={t(priorityKey(job.priority))} />
              <IxKeyValue label={t('job.created')} labelPosition="left" value={formatDateTime(job.created_at, 'short')} />
              {job.started_at && <IxKeyValue label={t('job.started')} labelPosition="left" value={formatDateTime(job.started_at, 'short')} />}
              {job.finished_at && <IxKeyValue label={t('job.finished')} labelPosition="left" value={formatDateTime(job.finished_at, 'short')} />}
              <IxKeyValue label={t('job.duration')} labelPosition="left" value={formatDuration(job.started_at, job.finished_at, now)} />
            </IxKeyValueList>
          </Panel>
          <Panel
            id="job-outputs"
            title={`${t('job.outputs')} (${outputs.length})`}
            actions={
              outputs.length > 1 && (
                <>
                  <IxButton id="download-all-outputs" variant="subtle-tertiary" icon="download" loading={bundle.isPending} onClick={doDownloadAll}>
                    {t('job.downloadAll')}
                  </IxButton>
                  <IxTooltip for="#download-all-outputs">{t('job.downloadAllHelp')}</IxTooltip>
                </>
              )
            }
          >
            <ArtifactList
              artifacts={outputs}
              emptyText={active ? t('job.outputsPending') : t('job.noOutputs')}
              onView={onView}
              onBrowse={onBrowse}
            />
          </Panel>
          <Panel id="job-inputs" title={`${t('job.inputs')} (${inputs.length})`}>
            <ArtifactList artifacts={inputs} emptyText={t('job.noInputs')} onView={onView} onBrowse={onBrowse} />
          </Panel>
        </div>
      </div>
    </div>
  );
}

/** The timeline card; only it follows the job's events, so a new event re-renders nothing else. */
function TimelinePanel({ job, active }: { job: Job; active: boolean }) {
  const { t } = useTranslation();
  const events = useAtomValue(jobEventsQuery(job.id)).data ?? NO_EVENTS;
  return (
    <Panel
      id="job-timeline"
      title={t('job.timeline')}
      actions={
        active && (
          <IxPill variant="primary" outline={false} className="mr-live-pill">
            <span className="mr-dot mr-dot--live" style={LIVE_DOT} />
            {t('job.live')}
          </IxPill>
        )
      }
    >
      {job.status === 'queued' && (
        <IxMessageBar id="job-waiting" type="info" persistent className="mr-waiting">
          {t('job.waitingForWorker')}
        </IxMessageBar>
      )}
      <JobTimeline events={events} live={active} />
    </Panel>
  );
}

const LIVE_DOT = { '--mr-dot': 'currentColor' } as React.CSSProperties;

function ResultPanels({ job, withResult }: { job: Job; withResult: boolean }) {
  const { t } = useTranslation();
  const events = useAtomValue(jobEventsQuery(job.id)).data ?? NO_EVENTS;
  return (
    <>
      {job.error && (
        <Panel id="job-error" title={t('job.error')}>
          <pre className="mr-result mr-result--error mr-pre">{errorText(job.error, events, codedText)}</pre>
        </Panel>
      )}
      {job.result_summary && (
        <Panel id="job-reply" title={t('job.agentReply')}>
          <MarkdownView className="mr-result">{job.result_summary}</MarkdownView>
        </Panel>
      )}
      {!withResult && (
        <IxCard variant="outline" passive className="mr-panel" id="job-no-result">
          <IxCardContent>
            <IxEmptyState layout="compact" icon="document" header={t('job.noResult')} subHeader={t('job.noResultSub')} />
          </IxCardContent>
        </IxCard>
      )}
    </>
  );
}

function FilePanel({ tab, artifact, hidden, open }: { tab: ViewerTab; artifact: JobArtifact; hidden: boolean; open: (tab: ViewerTab) => void }) {
  const { t } = useTranslation();
  const onEntry = useCallback((entry: ArchiveEntry, index: number) => open(entryTab(artifact.id, entry, index)), [artifact.id, open]);
  const title = tab.entry ? `${artifact.name} › ${tab.entry.path}` : artifact.name;
  let body;
  if (tab.key.startsWith('browse-')) {
    body = (
      <>
        <p className="mr-weak mr-archive__note">{t('archive.temporary')}</p>
        <ArchiveBrowser artifact={artifact} id={`archive-${artifact.id}`} onView={onEntry} />
      </>
    );
  } else if (tab.entry) {
    body = <ArchiveEntryViewer artifact={artifact} entry={tab.entry} id={`viewer-${artifact.id}-${tab.entryIndex}`} />;
  } else {
    body = <ArtifactViewer artifact={artifact} id={`viewer-${artifact.id}`} />;
  }
  return (
    <div className="mr-view-panel" hidden={hidden}>
      <IxCard variant="outline" passive className="mr-panel">
        <IxCardContent>
          <IxCardTitle>
            <IxTypography format="h4" className="mr-ellipsis" title={artifact.name}>
              {title}
            </IxTypography>
          </IxCardTitle>
          {body}
        </IxCardContent>
      </IxCard>
    </div>
  );
}
