import { memo, useCallback, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import type { BuiltinAgent, Job } from '../data/types';
import { rememberTexts } from '../i18n';
import { formatDateTime, formatDuration, formatRelative, markdownSnippet } from '../i18n/format';
import { jobAgentLabel, localizedText } from '../layout/agents';
import { ListedJobStatusPill, jobStatusTextLookup, whenNearScreen } from '../layout/StatusPills';
import { ROWS_PER_GROUP, groupStarts, sameRows } from './counts';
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

/** What every row of the table shares. */
type SharedRowProps = Omit<RowProps, 'job' | 'deferPill'>;

interface RowGroupProps extends SharedRowProps {
  /** The table's rows; this body shows `ROWS_PER_GROUP` of them from `start`. */
  jobs: readonly Job[];
  start: number;
  /** Whether the body has come near the screen (its rows then draw their pills). */
  near: boolean;
  onNear: (start: number) => void;
}

// A body is drawn again only when its own rows or what they share changed, so a
// live update of one job touches one body of the table.
function sameGroup(prev: RowGroupProps, next: RowGroupProps): boolean {
  for (const key of Object.keys(next) as (keyof RowGroupProps)[]) {
    if (key !== 'jobs' && !Object.is(prev[key], next[key])) return false;
  }
  return sameRows(prev.jobs, next.jobs, next.start, ROWS_PER_GROUP);
}

/** One body of rows; until it is near, it waits to come near the screen. */
const RowGroup = memo(function RowGroup({ jobs, start, near, onNear, ...shared }: RowGroupProps) {
  const watch = useCallback(
    (body: HTMLTableSectionElement | null) => (body && !near ? whenNearScreen(body, () => onNear(start)) : undefined),
    [start, near, onNear],
  );
  const rows = jobs.slice(start, start + ROWS_PER_GROUP);
  // The row count sizes a body that is skipped before it was ever drawn.
  return (
    <tbody ref={watch} style={{ '--mr-group-rows': rows.length } as CSSProperties}>
      {rows.map((job) => (
        <JobRow key={job.id} job={job} deferPill={!near} {...shared} />
      ))}
    </tbody>
  );
}, sameGroup);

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
  const starts = useMemo(() => groupStarts(jobs.length), [jobs.length]);
  const [nearGroups, setNearGroups] = useState(FIRST_GROUP_ONLY);
  const markNear = useCallback(
    (start: number) => setNearGroups((near) => (near.has(start) ? near : new Set(near).add(start))),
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
        {starts.map((start) => (
          <RowGroup
            key={start}
            jobs={jobs}
            start={start}
            near={nearGroups.has(start)}
            onNear={markNear}
            agents={agents}
            customLabel={customLabel}
            language={i18n.language}
            statusText={statusText}
            tick={tick}
            open={open}
          />
        ))}
      </table>
    </div>
  );
}
