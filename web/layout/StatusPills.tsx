import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { IxPill } from '@siemens/ix-react';
import type { JobStatus, WorkerStatus } from '../data/types';
import { rememberTexts } from '../i18n';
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

// Whether an element has come near the screen (within a screen's height of it). One
// observer serves every waiting element; each is told once.
const nearScreenWaiters = new Map<Element, () => void>();
let nearScreenObserver: IntersectionObserver | undefined;

/** Calls `then` once the element comes near the screen; answers the function that stops waiting. */
export function whenNearScreen(element: Element, then: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    then();
    return () => {};
  }
  nearScreenObserver ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        nearScreenObserver?.unobserve(entry.target);
        const waiter = nearScreenWaiters.get(entry.target);
        nearScreenWaiters.delete(entry.target);
        waiter?.();
      }
    },
    { rootMargin: '100% 0px' },
  );
  nearScreenWaiters.set(element, then);
  nearScreenObserver.observe(element);
  return () => {
    nearScreenWaiters.delete(element);
    nearScreenObserver?.unobserve(element);
  };
}

/** The text of a job's status: its translation, or the raw status when this client does not know it. */
export function jobStatusText(status: string, t: (key: string) => string): string {
  return styleOf(JOB_STATUS_STYLES, status) ? t(`status.${status}`) : status;
}

/**
 * `jobStatusText` for a list of many rows: each status is translated once per
 * lookup, not once per row (a translation call costs far more than a row's
 * other texts).
 */
export function jobStatusTextLookup(t: (key: string) => string): (status: string) => string {
  return rememberTexts((status) => jobStatusText(status, t));
}

interface StatusPillBodyProps {
  status: string;
  text: string;
  deferred: boolean;
}

function JobStatusPillBody({ status, text, deferred }: StatusPillBodyProps) {
  const style = styleOf(JOB_STATUS_STYLES, status);
  return (
    <span className={`mr-status-pill mr-status--${status}`}>
      {!deferred ? (
        <IxPill variant={style?.variant ?? 'neutral'} icon={style?.icon} outline={false}>
          {text}
        </IxPill>
      ) : (
        <span className={`mr-status-pill__standin mr-status-pill__standin--${style?.variant ?? 'neutral'}`}>{text}</span>
      )}
    </span>
  );
}

/**
 * A job's status as a pill. A status this client does not know (a newer
 * backend) shows as a neutral pill with its raw text and no icon.
 */
export const JobStatusPill = memo(function JobStatusPill({ status }: { status: string }) {
  const { t } = useTranslation();
  return <JobStatusPillBody status={status} text={jobStatusText(status, t)} deferred={false} />;
});

/**
 * The same pill in a long list, its text given by the list. While `deferred`
 * (the list's rows far off screen) it shows the status as text in the pill's
 * place: a design-system pill is two custom elements with shadow roots, and a
 * list of hundreds of jobs would spend most of its first render on pills nobody
 * sees yet. The list stops deferring as the rows come near the screen (see
 * `whenNearScreen`).
 */
export const ListedJobStatusPill = memo(JobStatusPillBody);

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
