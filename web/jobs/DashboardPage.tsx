import { useNavigate } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxLinkButton } from '@siemens/ix-react';
import { jobsQuery, workersQuery } from '../data/queries';
import type { Job, Worker } from '../data/types';
import { PageHeader } from '../layout/PageHeader';
import { JobTable } from './JobTable';
import { KpiTile } from './KpiTile';
import { JobsPanel, NewJobButton, NoJobsYet } from './parts';
import { RECENT_JOBS, dashboardCounts } from './counts';
import { useNow } from './useNow';
import '../layout/icons';
import './jobs.css';

const NO_JOBS: Job[] = [];
const NO_WORKERS: Worker[] = [];

/** The user's jobs and the workers at a glance: four key figures and the newest jobs. */
export function DashboardPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const tick = useNow();
  const jobs = useAtomValue(jobsQuery).data ?? NO_JOBS;
  const workers = useAtomValue(workersQuery).data ?? NO_WORKERS;
  const c = dashboardCounts(jobs, workers, Date.now());
  const recent = jobs.slice(0, RECENT_JOBS);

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
          value={c.active}
          caption={t('dashboard.activeCaption', { running: c.running, queued: c.queued })}
          icon="play"
          tone="primary"
          onClick={() => navigate('/jobs?filter=active')}
        />
        <KpiTile
          id="kpi-succeeded"
          label={t('dashboard.succeeded')}
          value={c.succeeded}
          caption={t('dashboard.succeededCaption')}
          icon="check"
          tone="success"
          onClick={() => navigate('/jobs?filter=succeeded')}
        />
        <KpiTile
          id="kpi-failed"
          label={t('dashboard.failed')}
          value={c.failed}
          caption={c.failed > 0 ? t('dashboard.failedCaption') : t('dashboard.noFailures')}
          icon="error"
          tone={c.failed > 0 ? 'alarm' : 'neutral'}
          onClick={() => navigate('/jobs?filter=failed')}
        />
        <KpiTile
          id="kpi-workers"
          label={t('dashboard.workersOnline')}
          value={c.online}
          total={c.workers}
          caption={c.online > 0 ? t('dashboard.workersIdle', { count: c.idle }) : t('dashboard.noWorkers')}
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
        {recent.length > 0 ? <JobTable jobs={recent} tick={tick} /> : <NoJobsYet />}
      </JobsPanel>
    </div>
  );
}
