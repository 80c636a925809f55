// Every registered worker as a card: status, version, platform, heartbeat,
// current job, engines with their usage, and the agents it runs. Read-only;
// the cached workers list keeps it live.
import { memo, startTransition, useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxEmptyState,
  IxKeyValue,
  IxKeyValueList,
  IxLinkButton,
  IxPill,
  IxTooltip,
  IxTypography,
} from '@siemens/ix-react';
import { workersQuery } from '../data/queries';
import { effectiveWorkerStatus } from '../data/workers';
import type { BuiltinAgent, Worker } from '../data/types';
import { DASH, formatRelative } from '../i18n/format';
import { useNow } from '../jobs/useNow';
import { useRefresh } from '../jobs/useRefresh';
import { agentsByIdAtom, localizedText } from '../layout/agents';
import { PageHeader } from '../layout/PageHeader';
import { WorkerStatusPill } from '../layout/StatusPills';
import { WorkerEngines } from './EngineUsage';
import { agentTagNames, platformLine, shortJobId, shownTags, sortWorkersByStatus, workerAgentIds, workerSummary } from './rules';
import '../layout/icons';
import './workers.css';

const NO_WORKERS: Worker[] = [];

/** Cards drawn in the first render; the rest follow in batches of this size, one per frame. */
export const CARD_BATCH = 24;

/**
 * How many of `total` cards to draw: a first screenful at once, then the rest
 * in batches, so a large fleet shows its first cards without waiting for all.
 */
function useGrowingCount(total: number): number {
  const [count, setCount] = useState(CARD_BATCH);
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => startTransition(() => setCount((c) => c + CARD_BATCH)), 16);
    return () => clearTimeout(timer);
  }, [count, total]);
  return count;
}

/** A worker's built-in agents as tags, folded after the first six. */
export function AgentTags({ id, names }: { id: string; names: readonly string[] }) {
  const { t } = useTranslation();
  const [folded, setFolded] = useState(true);
  const { shown, extra } = shownTags(names, folded);
  const label = folded ? t('workers.showAll', { count: names.length }) : t('workers.showLess');
  return (
    <section className="mr-worker__section" id={id}>
      <span className="mr-worker__section-title">{t('workers.builtinAgentsCount', { count: names.length })}</span>
      <div className="mr-tags">
        {shown.map((name, i) => (
          <IxPill key={`${i}-${name}`} className="mr-tag" variant="neutral" outline>
            {name}
          </IxPill>
        ))}
        {extra > 0 && (
          <button type="button" className="mr-tags__more" aria-expanded={!folded} aria-label={label} onClick={() => setFolded((f) => !f)}>
            {folded ? `+${extra}` : t('workers.showLess')}
          </button>
        )}
      </div>
    </section>
  );
}

const WorkerCard = memo(function WorkerCard({
  worker,
  status,
  agents,
}: {
  worker: Worker;
  status: string;
  agents: ReadonlyMap<string, BuiltinAgent>;
  /** Changes every clock tick, so the card's relative times move on; it reads the clock itself. */
  tick: number;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const platform = platformLine(worker.capabilities);
  const agentIds = workerAgentIds(worker.capabilities);
  const engines = Array.isArray(worker.engines) ? worker.engines : [];
  const jobId = worker.current_job_id;
  return (
    <IxCard id={`worker-card-${worker.id}`} variant="outline" passive className={`mr-worker${status === 'offline' ? ' mr-worker--offline' : ''}`}>
      <IxCardContent>
        <IxCardTitle>
          <IxTypography format="h4" className="mr-worker__title mr-ellipsis">
            {worker.name}
          </IxTypography>
          <span slot="title-actions">
            <WorkerStatusPill status={status} />
          </span>
        </IxCardTitle>
        <IxKeyValueList striped className="mr-worker__kv">
          <IxKeyValue label={t('workers.version')} labelPosition="left" value={worker.version ? worker.version : DASH} />
          {platform !== '' && <IxKeyValue label={t('workers.platform')} labelPosition="left" value={platform} />}
          <IxKeyValue
            label={t('workers.lastSeen')}
            labelPosition="left"
            value={worker.last_heartbeat_at ? formatRelative(worker.last_heartbeat_at) : DASH}
          />
          {jobId && (
            <IxKeyValue label={t('workers.currentJob')} labelPosition="left">
              <IxLinkButton slot="custom-value" className="mr-worker__job" onClick={() => navigate(`/jobs/${jobId}`)}>
                {shortJobId(jobId)}
              </IxLinkButton>
            </IxKeyValue>
          )}
        </IxKeyValueList>
        <section className="mr-worker__section">
          <span className="mr-worker__section-title">{t('workers.enginesCount', { count: engines.length })}</span>
          {engines.length > 0 ? <WorkerEngines worker={worker} rows /> : <span className="mr-weak">{t('workers.noEngines')}</span>}
        </section>
        {agentIds.length > 0 && (
          <AgentTags id={`worker-agents-${worker.id}`} names={agentTagNames(agentIds, agents, (name) => localizedText(name))} />
        )}
      </IxCardContent>
    </IxCard>
  );
});

export function WorkersPage() {
  const { t } = useTranslation();
  const query = useAtomValue(workersQuery);
  const agents = useAtomValue(agentsByIdAtom);
  const workers = query.data ?? NO_WORKERS;
  const refetch = query.refetch;
  const { refreshing, refresh } = useRefresh(useCallback(() => refetch(), [refetch]));
  // Re-renders the page every tick: statuses, order and the cards' relative times follow the clock.
  const tick = useNow();
  const now = Date.now();
  const sorted = sortWorkersByStatus(workers, now);
  const summary = workerSummary(workers, now);
  const drawn = useGrowingCount(sorted.length);

  return (
    <div className="mr-page">
      <PageHeader
        title={t('workers.title')}
        subtitle={workers.length > 0 ? t('workers.summary', { ...summary }) : t('workers.subtitle')}
        actions={
          <>
            <IxButton
              id="workers-refresh-btn"
              variant="subtle-tertiary"
              icon="refresh"
              aria-label={t('jobs.refresh')}
              loading={refreshing}
              onClick={refresh}
            >
              {t('jobs.refresh')}
            </IxButton>
            <IxTooltip for="#workers-refresh-btn">{t('jobs.refresh')}</IxTooltip>
          </>
        }
      />
      {workers.length === 0 ? (
        <IxCard variant="outline" passive className="mr-panel" id="workers-empty">
          <IxCardContent className="mr-workers__empty">
            <IxEmptyState layout="large" icon="project-server" header={t('workers.empty')} subHeader={t('workers.emptySub')} />
          </IxCardContent>
        </IxCard>
      ) : (
        <div className="mr-workers">
          {sorted.slice(0, drawn).map((worker) => (
            <WorkerCard key={worker.id} worker={worker} status={effectiveWorkerStatus(worker, now)} agents={agents} tick={tick} />
          ))}
        </div>
      )}
    </div>
  );
}

export default WorkersPage;
