import { useMemo } from 'react';
import { useNavigate } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxLinkButton } from '@siemens/ix-react';
import { jobsQuery, workersQuery } from '../data/queries';
import type { Job, Worker } from '../data/types';
import { PageHeader } from '../layout/PageHeader';
import { agentsByIdAtom } from '../layout/agents';
import { JobTable } from './JobTable';
import { KpiTile } from './KpiTile';
import { JobsPanel, ListLoading, ListReadFailed, NewJobButton, NoJobsYet } from './parts';
import { RECENT_JOBS, dashboardCounts, readState } from './counts';
import { DASH } from '../i18n/format';
import { rememberTexts } from '../i18n';
import { useNow } from './useNow';
import '../layout/icons';
import './jobs.css';

const NO_JOBS: Job[] = [];
const NO_WORKERS: Worker[] = [];

/** The user's jobs and the workers at a glance: four key figures and the newest jobs. */
export function DashboardPage() {
  const { t: translate } = useTranslation();
  // Plain texts are looked up once: the page is drawn again with every live update.
  const t = useMemo(() => rememberTexts(translate), [translate]);
  const navigate = useNavigate();
  const tick = useNow();
  const jobsRead = useAtomValue(jobsQuery);
  const workersRead = useAtomValue(workersQuery);
  // Read with the jobs, so the rows show their agents' names from their first render.
  const agents = useAtomValue(agentsByIdAtom);
  const jobs = jobsRead.data ?? NO_JOBS;
  const workers = workersRead.data ?? NO_WORKERS;
  const c = dashboardCounts(jobs, workers, Date.now());
  const recent = jobs.slice(0, RECENT_JOBS);
  // Until a read has answered, its figures are unknown, not zero.
  const jobsState = readState(jobsRead);
  const workersState = readState(workersRead);
  const jobsKnown = jobsState === 'ready';
  const workersKnown = workersState === 'ready';
  const unknownCaption = (state: typeof jobsState) => t(state === 'failed' ? 'common.error' : 'common.loading');

  return (
    <div className="mr-page">
      <PageHeader
        title={t('dashboard.title')}
        subtitle={t('dashboard.subtitle')}
        actions={<NewJobButton id="dash-new-job-btn" />}
      />
      <div className="mr-kpis">
        <KpiTile
          id="kpi-active"
          label={t('dashboard.active')}
          value={jobsKnown ? c.active : DASH}
          caption={jobsKnown ? translate('dashboard.activeCaption', { running: c.running, queued: c.queued }) : unknownCaption(jobsState)}
          icon="play"
          tone="primary"
          onClick={() => navigate('/jobs?filter=active')}
        />
        <KpiTile
          id="kpi-succeeded"
          label={t('dashboard.succeeded')}
          value={jobsKnown ? c.succeeded : DASH}
          caption={jobsKnown ? t('dashboard.succeededCaption') : unknownCaption(jobsState)}
          icon="check"
          tone="success"
          onClick={() => navigate('/jobs?filter=succeeded')}
        />
        <KpiTile
          id="kpi-failed"
          label={t('dashboard.failed')}
          value={jobsKnown ? c.failed : DASH}
          caption={!jobsKnown ? unknownCaption(jobsState) : c.failed > 0 ? t('dashboard.failedCaption') : t('dashboard.noFailures')}
          icon="error"
          tone={c.failed > 0 ? 'alarm' : 'neutral'}
          onClick={() => navigate('/jobs?filter=failed')}
        />
        <KpiTile
          id="kpi-workers"
          label={t('dashboard.workersOnline')}
          value={workersKnown ? c.online : DASH}
          total={workersKnown ? c.workers : undefined}
          caption={
            !workersKnown
              ? unknownCaption(workersState)
              : c.online > 0
                ? translate('dashboard.workersIdle', { count: c.idle })
                : t('dashboard.noWorkers')
          }
          icon="project-server"
          tone={c.online > 0 ? 'primary' : 'neutral'}
          onClick={() => navigate('/workers')}
        />
      </div>
      <JobsPanel
        id="dash-recent"
        title={t('dashboard.recentJobs')}
        actions={
          jobs.length > 0 && (
            <IxLinkButton slot="title-actions" id="dash-view-all" onClick={() => navigate('/jobs')}>
              {`${t('dashboard.viewAll')} (${jobs.length})`}
            </IxLinkButton>
          )
        }
      >
        {jobsState === 'loading' ? (
          <ListLoading id="dash-recent-loading" />
        ) : jobsState === 'failed' ? (
          <ListReadFailed id="dash-recent-error" error={jobsRead.error} onRetry={() => void jobsRead.refetch()} />
        ) : recent.length > 0 ? (
          <JobTable jobs={recent} agents={agents} tick={tick} />
        ) : (
          <NoJobsYet />
        )}
      </JobsPanel>
    </div>
  );
}
