// What a worker reports per engine: logged in or out, its subscription and
// how much of each usage limit is used. Read-only views over the cached
// workers list (and, for administrators, the engine accounts).
import { useCallback, useState } from 'react';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxIcon, IxPill, IxProgressIndicator } from '@siemens/ix-react';
import { workerAccountsQuery } from '../data/queries';
import { workerAccountKey } from '../data/workers';
import type { EngineStatus, UsageLimit, Worker, WorkerAccount } from '../data/types';
import { formatDateTime, formatRelative } from '../i18n/format';
import { engineLabel } from '../jobs/constants';
import {
  accountLine,
  barLevel,
  barValue,
  limitText,
  listedEngines,
  percentText,
  roundedPercent,
  statusLimits,
  statusLoggedOut,
  topLimit,
  usageId,
} from './usage';
import './icons';
import './workers.css';

type Status = EngineStatus | null | undefined;
type Account = WorkerAccount | null | undefined;

/** A function from a limit to its text in the interface language. */
export function useLimitLabel(): (limit: Pick<UsageLimit, 'id' | 'label' | 'model'>) => string {
  const { t } = useTranslation();
  return useCallback(
    (limit) => {
      const text = limitText(limit);
      return 'key' in text ? t(text.key, { replace: text.values }) : text.label;
    },
    [t],
  );
}

/** Logged out as a warning pill, else the subscription's name (or "not reported"). */
export function SubscriptionBadge({ status, title }: { status: Status; title?: string }) {
  const { t } = useTranslation();
  if (statusLoggedOut(status)) {
    return (
      <IxPill className="mr-usage__off" variant="warning" outline>
        {t('workers.loggedOut')}
      </IxPill>
    );
  }
  const label = status?.subscription?.label;
  return (
    <span className="mr-usage__plan" title={title ? title : undefined}>
      {label ? label : t('workers.notReported')}
    </span>
  );
}

function LimitBar({ limit }: { limit: UsageLimit }) {
  const { t } = useTranslation();
  const label = useLimitLabel();
  const resets = limit.resets_at ? t('workers.limitResets', { replace: { when: formatRelative(limit.resets_at) } }) : undefined;
  return (
    <IxProgressIndicator
      className="mr-usage__limit"
      size="sm"
      min={0}
      max={100}
      value={barValue(limit.used_percent)}
      status={barLevel(limit.used_percent)}
      label={label(limit)}
      helperText={resets}
      title={limit.resets_at ? formatDateTime(limit.resets_at) : undefined}
    >
      <span className="mr-usage__percent">{percentText(limit.used_percent)}</span>
    </IxProgressIndicator>
  );
}

/** The account, then the bars (or why there are none), then when the worker last looked. */
export function EngineUsageDetails({ status, account }: { status: Status; account: Account }) {
  const { t } = useTranslation();
  const line = accountLine(account);
  const limits = statusLimits(status);
  let body;
  if (statusLoggedOut(status)) {
    body = <span className="mr-weak mr-usage__empty">{t('workers.loggedOutHint')}</span>;
  } else if (limits.length > 0) {
    body = limits.map((limit) => <LimitBar key={`${limit.id}-${limit.label}`} limit={limit} />);
  } else {
    body = <span className="mr-weak mr-usage__empty">{t(status ? 'workers.limitsNotReported' : 'workers.usageUnknown')}</span>;
  }
  return (
    <>
      {line !== '' && <span className="mr-usage__account mr-ellipsis">{line}</span>}
      {body}
      {status && (
        <span className="mr-weak mr-usage__checked">
          {t('workers.usageChecked', { replace: { when: formatRelative(status.checked_at ?? null) } })}
        </span>
      )}
    </>
  );
}

/** The compact block of the new-job form: engine and subscription, then the details. */
export function EngineUsage({ id, engine, status, account }: { id: string; engine: string; status: Status; account: Account }) {
  return (
    <div className="mr-usage" id={id}>
      <div className="mr-usage__head">
        <span className="mr-usage__engine">{engineLabel(engine)}</span>
        <SubscriptionBadge status={status} title={accountLine(account)} />
      </div>
      <EngineUsageDetails status={status} account={account} />
    </div>
  );
}

function UsageSummary({ limit }: { limit: UsageLimit }) {
  const { t } = useTranslation();
  const label = useLimitLabel();
  const text = label(limit);
  const percent = roundedPercent(limit.used_percent);
  // Every limit's percentage unreadable (a faulty report): nothing to sum up.
  if (percent === null) return null;
  return (
    <div className="mr-usage__summary" title={text}>
      <span className="mr-usage__summary-bar">
        <IxProgressIndicator size="xs" min={0} max={100} value={barValue(limit.used_percent)} status={barLevel(limit.used_percent)} />
      </span>
      <span className="mr-usage__summary-text mr-ellipsis">
        {t('workers.topLimit', { replace: { label: text, percent } })}
      </span>
    </div>
  );
}

/** A collapsible row of the workers page: closed it sums up the fullest limit. */
export function EngineUsageRow({
  id,
  engine,
  status,
  account,
  initiallyOpen,
}: {
  id: string;
  engine: string;
  status: Status;
  account: Account;
  initiallyOpen: boolean;
}) {
  const [open, setOpen] = useState(initiallyOpen);
  const detailsId = `${id}-details`;
  const top = topLimit(status);
  const loggedOut = statusLoggedOut(status);
  return (
    <div className={`mr-usage mr-usage--row${loggedOut ? ' mr-usage--logged-out' : ''}`} id={id}>
      <button type="button" className="mr-usage__toggle" aria-expanded={open} aria-controls={detailsId} onClick={() => setOpen((o) => !o)}>
        <IxIcon name={open ? 'chevron-down-small' : 'chevron-right-small'} size="16" />
        <span className="mr-usage__engine">{engineLabel(engine)}</span>
        <SubscriptionBadge status={status} />
      </button>
      {open ? (
        <div className="mr-usage__details" id={detailsId}>
          <EngineUsageDetails status={status} account={account} />
        </div>
      ) : (
        top && <UsageSummary limit={top} />
      )}
    </div>
  );
}

/**
 * A worker's engines: only `only` when given, else all of them with the
 * logged-in ones first; as collapsible rows with `rows`, else as blocks.
 */
export function WorkerEngines({ worker, only, rows = false }: { worker: Worker; only?: string | null; rows?: boolean }) {
  const accounts = useAtomValue(workerAccountsQuery).data;
  const engines = listedEngines(worker, only);
  return (
    <div className={`mr-engines${rows ? ' mr-engines--rows' : ''}`}>
      {engines.map((engine) => {
        const id = usageId(worker.id, engine);
        const status = worker.engine_status?.[engine];
        const account = accounts?.[workerAccountKey(worker.id, engine)];
        return rows ? (
          <EngineUsageRow key={engine} id={id} engine={engine} status={status} account={account} initiallyOpen={engines.length === 1} />
        ) : (
          <EngineUsage key={engine} id={id} engine={engine} status={status} account={account} />
        );
      })}
    </div>
  );
}
