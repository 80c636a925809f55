import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { IxPill } from '@siemens/ix-react';
import type { JobStatus, WorkerStatus } from '../data/types';
import './icons';

type PillVariant = 'primary' | 'alarm' | 'warning' | 'info' | 'neutral' | 'success';

export interface PillStyle {
  variant: PillVariant;
  icon: string;
}

export const JOB_STATUS_STYLES: Record<JobStatus, PillStyle> = {
  draft: { variant: 'neutral', icon: 'document' },
  queued: { variant: 'warning', icon: 'clock' },
  claimed: { variant: 'info', icon: 'refresh' },
  running: { variant: 'primary', icon: 'play' },
  succeeded: { variant: 'success', icon: 'success' },
  failed: { variant: 'alarm', icon: 'error' },
  cancelled: { variant: 'neutral', icon: 'cancel' },
};

export const WORKER_STATUS_STYLES: Record<WorkerStatus, PillStyle> = {
  offline: { variant: 'neutral', icon: 'cancel' },
  idle: { variant: 'success', icon: 'success' },
  busy: { variant: 'primary', icon: 'play' },
  draining: { variant: 'warning', icon: 'clock' },
};

function styleOf<S extends string>(styles: Record<S, PillStyle>, status: string): PillStyle | undefined {
  return Object.prototype.hasOwnProperty.call(styles, status) ? styles[status as S] : undefined;
}

/**
 * A job's status as a pill. A status this client does not know (a newer
 * backend) shows as a neutral pill with its raw text and no icon.
 */
export const JobStatusPill = memo(function JobStatusPill({ status }: { status: string }) {
  const { t } = useTranslation();
  const style = styleOf(JOB_STATUS_STYLES, status);
  return (
    <span className={`mr-status-pill mr-status--${status}`}>
      <IxPill variant={style?.variant ?? 'neutral'} icon={style?.icon} outline={false}>
        {style ? t(`status.${status}`) : status}
      </IxPill>
    </span>
  );
});

/** A worker's status as a pill; callers pass the effective status. */
export const WorkerStatusPill = memo(function WorkerStatusPill({ status }: { status: string }) {
  const { t } = useTranslation();
  const style = styleOf(WORKER_STATUS_STYLES, status);
  return (
    <IxPill variant={style?.variant ?? 'neutral'} icon={style?.icon} outline={false}>
      {style ? t(`workerStatus.${status}`) : status}
    </IxPill>
  );
});
