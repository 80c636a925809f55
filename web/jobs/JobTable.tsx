import { memo, useCallback, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import type { BuiltinAgent, Job } from '../data/types';
import { rememberTexts } from '../i18n';
import { formatDateTime, formatDuration, formatRelative, markdownSnippet } from '../i18n/format';
import { jobAgentLabel, localizedText } from '../layout/agents';
import { ListedJobStatusPill, jobStatusTextLookup, whenNearScreen } from '../layout/StatusPills';
import { rowGroups } from './counts';
import './jobs.css';

interface RowProps {
  job: Job;
  agents: ReadonlyMap<string, BuiltinAgent>;
  customLabel: string;
  language: string;
  /** The text of a status in the current language. */
  statusText: (status: string) => string;
  /** Changes every clock tick so times move on; each row reads the clock itself when it renders. */
  tick: number;
  open: (id: string) => void;
  /** Rows far off screen show their status as text until they come near it. */
  deferPill: boolean;
}

// One row per job. Rows re-render only when their job row, the agents, the
// language or the clock tick change, so a live update of one job touches one row.
const JobRow = memo(function JobRow({ job, agents, customLabel, language, statusText, open, deferPill }: RowProps) {
  const nowMs = Date.now();
  const agent = job.builtin_agent ? agents.get(job.builtin_agent) : undefined;
  const sub = job.builtin_agent ? (agent ? localizedText(agent.summary, language) : '') : markdownSnippet(job.instructions);
  const onKeyDown = (event: KeyboardEvent<HTMLTableRowElement>) => {
    if (event.key === 'Enter' || event.key === ' ') {
      // Space would scroll the page.
      event.preventDefault();
      open(job.id);
    }
  };
  return (
    <tr id={`job-row-${job.id}`} tabIndex={0} aria-label={job.title} onClick={() => open(job.id)} onKeyDown={onKeyDown}>
      <th scope="row">
        <div className="mr-table__title mr-ellipsis">{job.title}</div>
        <div className="mr-table__sub mr-ellipsis">{sub}</div>
      </th>
      <td>
        <ListedJobStatusPill status={job.status} text={statusText(job.status)} deferred={deferPill} />
      </td>
      <td>
        <span className="mr-table__meta mr-ellipsis">{jobAgentLabel(job, agents, customLabel)}</span>
      </td>
      <td>
        <span className="mr-table__meta mr-num" title={formatDateTime(job.created_at)}>
          {formatRelative(job.created_at, nowMs)}
        </span>
      </td>
      <td>
        <span className="mr-table__meta mr-num mr-weak">{formatDuration(job.started_at, job.finished_at, nowMs)}</span>
      </td>
    </tr>
  );
});

interface RowGroupProps {
  index: number;
  rows: number;
  /** Whether the body has come near the screen (its rows then draw their pills). */
  near: boolean;
  onNear: (index: number) => void;
  children: ReactNode;
}

/** One body of rows; until it is near, it waits to come near the screen. */
function RowGroup({ index, rows, near, onNear, children }: RowGroupProps) {
  const watch = useCallback(
    (body: HTMLTableSectionElement | null) => (body && !near ? whenNearScreen(body, () => onNear(index)) : undefined),
    [index, near, onNear],
  );
  // The row count sizes a body that is skipped before it was ever drawn.
  return (
    <tbody ref={watch} style={{ '--mr-group-rows': rows } as CSSProperties}>
      {children}
    </tbody>
  );
}

/** The first body (about a screen of rows) draws its pills at once; the others when they come near the screen. */
const FIRST_GROUP_ONLY: ReadonlySet<number> = new Set([0]);

export interface JobTableProps {
  jobs: readonly Job[];
  /** The built-in agents by id (`agentsByIdAtom`), read by the page together with its jobs. */
  agents: ReadonlyMap<string, BuiltinAgent>;
  /** The page's clock tick (see `useNow`). */
  tick: number;
}

/** The jobs as a table, in the given order; a row opens its job. */
export function JobTable({ jobs, agents, tick }: JobTableProps) {
  const { t: translate, i18n } = useTranslation();
  const t = useMemo(() => rememberTexts(translate), [translate]);
  const statusText = useMemo(() => jobStatusTextLookup(translate), [translate]);
  const navigate = useNavigate();
  const customLabel = t('newJob.customAgent');
  const groups = useMemo(() => rowGroups(jobs), [jobs]);
  const [nearGroups, setNearGroups] = useState(FIRST_GROUP_ONLY);
  const markNear = useCallback(
    (index: number) => setNearGroups((near) => (near.has(index) ? near : new Set(near).add(index))),
    [],
  );
  // Stable across renders, so the rows' memo holds.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const open = useCallback((id: string) => void navigateRef.current(`/jobs/${id}`), []);
  return (
    <div className="mr-table-scroll">
      <table className="ix-table ix-table-striped mr-table mr-table--jobs">
        <thead>
          <tr>
            <th scope="col">{t('jobs.colTitle')}</th>
            <th scope="col" className="mr-col-status">
              {t('jobs.colStatus')}
            </th>
            <th scope="col" className="mr-col-agent">
              {t('jobs.colAgent')}
            </th>
            <th scope="col" className="mr-col-time">
              {t('jobs.colCreated')}
            </th>
            <th scope="col" className="mr-col-duration">
              {t('jobs.colDuration')}
            </th>
          </tr>
        </thead>
        {groups.map((group, index) => (
          <RowGroup key={index} index={index} rows={group.length} near={nearGroups.has(index)} onNear={markNear}>
            {group.map((job) => (
              <JobRow
                key={job.id}
                job={job}
                agents={agents}
                customLabel={customLabel}
                language={i18n.language}
                statusText={statusText}
                tick={tick}
                open={open}
                deferPill={!nearGroups.has(index)}
              />
            ))}
          </RowGroup>
        ))}
      </table>
    </div>
  );
}
