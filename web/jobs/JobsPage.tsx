import { memo, useCallback, useMemo, useState } from 'react';
import { useSearchParams } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import { IxChip, IxIcon, IxIconButton, IxInput, IxTooltip } from '@siemens/ix-react';
import { jobsQuery } from '../data/queries';
import type { Job } from '../data/types';
import { PageHeader } from '../layout/PageHeader';
import { agentsByIdAtom } from '../layout/agents';
import { JOB_FILTERS, OPTIONAL_FILTERS, filterLabelKey, isJobFilter, type JobFilter } from './constants';
import { filterCounts, readState, shownJobs } from './counts';
import { JobTable } from './JobTable';
import { JobsEmptyState, JobsPanel, ListLoading, ListReadFailed, NewJobButton, NoJobsYet } from './parts';
import { DASH } from '../i18n/format';
import { rememberTexts } from '../i18n';
import { useNow } from './useNow';
import { useRefresh } from './useRefresh';
import '../layout/icons';
import './jobs.css';

const NO_JOBS: Job[] = [];

interface SearchInputProps {
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}

// Rendered only when its own props change. The design system's input watches
// every attribute write inside it and then measures itself, which lays out the
// whole page: re-rendered with each live update of a long list, that cost tens
// of milliseconds per update.
const SearchInput = memo(function SearchInput({ value, placeholder, onChange }: SearchInputProps) {
  return (
    <IxInput
      id="jobs-search-input"
      className="mr-toolbar__search"
      placeholder={placeholder}
      value={value}
      onValueChange={(e) => onChange(String(e.detail ?? ''))}
    >
      <IxIcon slot="start" name="search" size="16" />
    </IxInput>
  );
});

/** All loaded jobs with status filters, a text search and a manual refresh. */
export function JobsPage() {
  const { t: translate } = useTranslation();
  const t = useMemo(() => rememberTexts(translate), [translate]);
  const tick = useNow();
  const [params, setParams] = useSearchParams();
  const [search, setSearch] = useState('');
  // Bumped to replace the search field with a fresh, empty one.
  const [searchField, setSearchField] = useState(0);
  const query = useAtomValue(jobsQuery);
  // Read with the jobs, so the rows show their agents' names from their first render.
  const agents = useAtomValue(agentsByIdAtom);
  const jobs = query.data ?? NO_JOBS;
  const refetch = query.refetch;
  const { refreshing, refresh } = useRefresh(useCallback(() => refetch(), [refetch]));
  // Until the first read has answered, the counts are unknown, not zero.
  const state = readState(query);
  const count = (n: number) => (state === 'ready' ? n : DASH);

  const raw = params.get('filter');
  const selected: JobFilter = isJobFilter(raw) ? raw : 'all';
  const counts = useMemo(() => filterCounts(jobs), [jobs]);
  const shown = useMemo(() => shownJobs(jobs, selected, search), [jobs, selected, search]);
  const visibleFilters = JOB_FILTERS.filter((f) => !OPTIONAL_FILTERS.includes(f) || counts[f] > 0 || f === selected);

  const choose = (filter: JobFilter) => {
    setParams(
      (prev) => {
        const next = new URLSearchParams(prev);
        if (filter === 'all') next.delete('filter');
        else next.set('filter', filter);
        return next;
      },
      { replace: true },
    );
  };

  const clearSearch = () => {
    // A fresh field: rendering the empty search into the old one changes
    // nothing when its typing has not been rendered yet (both the page and
    // the field itself render later, and to them the value stayed empty), so
    // the typed text would stay in the field while all jobs show.
    setSearchField((n) => n + 1);
    setSearch('');
    choose('all');
  };

  return (
    <div className="mr-page">
      <PageHeader
        title={t('jobs.title')}
        subtitle={t('jobs.subtitle')}
        actions={<NewJobButton id="jobs-new-btn" />}
      />
      <div className="mr-toolbar mr-row mr-row--between">
        <div className="mr-chips" role="group" aria-label={t('jobs.filter')}>
          {visibleFilters.map((f) => (
            <IxChip
              key={f}
              id={`jobs-filter-${f}`}
              variant="primary"
              outline={f !== selected}
              aria-pressed={f === selected}
              tabIndex={0}
              onClick={() => choose(f)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  choose(f);
                }
              }}
            >
              {`${t(filterLabelKey(f))} (${count(counts[f])})`}
            </IxChip>
          ))}
        </div>
        <div className="mr-row">
          <SearchInput key={searchField} value={search} placeholder={t('jobs.search')} onChange={setSearch} />
          <IxIconButton
            id="jobs-refresh-btn"
            variant="subtle-tertiary"
            icon="refresh"
            aria-label={t('jobs.refresh')}
            loading={refreshing}
            onClick={refresh}
          />
          <IxTooltip for="#jobs-refresh-btn">{t('jobs.refresh')}</IxTooltip>
        </div>
      </div>
      <JobsPanel id="jobs-list" title={`${t(filterLabelKey(selected))} (${count(shown.length)})`}>
        {state === 'loading' ? (
          <ListLoading id="jobs-list-loading" />
        ) : state === 'failed' ? (
          <ListReadFailed id="jobs-list-error" error={query.error} onRetry={() => void refetch()} />
        ) : shown.length > 0 ? (
          <JobTable jobs={shown} agents={agents} tick={tick} />
        ) : jobs.length === 0 ? (
          <NoJobsYet />
        ) : (
          <JobsEmptyState
            header={t('jobs.noMatches')}
            sub={t('jobs.noMatchesSub')}
            action={t('jobs.clearSearch')}
            onAction={clearSearch}
          />
        )}
      </JobsPanel>
    </div>
  );
}
