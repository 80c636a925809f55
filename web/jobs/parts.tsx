// Pieces the dashboard and the job list share.
import { memo, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxEmptyState,
  IxMessageBar,
  IxSpinner,
  IxTypography,
} from '@siemens/ix-react';
import { errorMessage } from '../i18n/format';
import '../layout/icons';

/** The primary "new job" action of a page header (drawn again only when its language changes, not with the page's data). */
export const NewJobButton = memo(function NewJobButton({ id }: { id: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <IxButton id={id} variant="primary" icon="add-circle" onClick={() => navigate('/jobs/new')}>
      {t('nav.newJob')}
    </IxButton>
  );
});

/** An outlined card holding a job table, with its title and optional title actions. */
export function JobsPanel({ id, title, actions, children }: { id: string; title: string; actions?: ReactNode; children: ReactNode }) {
  return (
    <IxCard variant="outline" passive className="mr-panel mr-panel--flush" id={id}>
      <IxCardContent>
        <IxCardTitle>
          <IxTypography format="h4">{title}</IxTypography>
          {actions}
        </IxCardTitle>
        {children}
      </IxCardContent>
    </IxCard>
  );
}

/** The empty state of a job list: a header, a sub-header and one action. */
export function JobsEmptyState({ header, sub, action, onAction }: { header: string; sub: string; action: string; onAction: () => void }) {
  return (
    <div className="mr-empty mr-empty--center">
      <IxEmptyState layout="large" icon="document" header={header} subHeader={sub} action={action} onActionClick={onAction} />
    </div>
  );
}

/** No job at all: invite the user to create the first one. */
export function NoJobsYet() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return <JobsEmptyState header={t('jobs.empty')} sub={t('jobs.emptySub')} action={t('nav.newJob')} onAction={() => navigate('/jobs/new')} />;
}

/** A list whose first read is still running. */
export function ListLoading({ id }: { id: string }) {
  const { t } = useTranslation();
  return (
    <div id={id} className="mr-empty mr-empty--center mr-row" role="status">
      <IxSpinner size="small" />
      <span className="mr-muted">{t('common.loading')}</span>
    </div>
  );
}

/** A list whose read failed: the error's text and a retry. */
export function ListReadFailed({ id, error, onRetry }: { id: string; error: unknown; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div id={id} className="mr-list-error">
      <IxMessageBar type="alarm" persistent>
        {errorMessage(error)}
      </IxMessageBar>
      <IxButton id={`${id}-retry`} variant="secondary" icon="refresh" onClick={onRetry}>
        {t('common.retry')}
      </IxButton>
    </div>
  );
}
