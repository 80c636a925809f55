import { describe, expect, it } from 'vitest';
import type { Job, JobStatus, Worker } from '../data/types';
import { isJobFilter, engineLabel } from './constants';
import { ROWS_PER_GROUP, dashboardCounts, filterCounts, readState, groupStarts, sameRows, shownJobs } from './counts';

const NOW = Date.parse('2025-03-01T12:00:00.000Z');
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();
const statuses = (counts: Partial<Record<JobStatus, number>>) =>
  Object.entries(counts).flatMap(([status, n]) => Array.from({ length: n }, () => ({ status: status as JobStatus })));
const worker = (status: Worker['status'], heartbeatSecondsAgo: number | null) => ({
  status,
  last_heartbeat_at: heartbeatSecondsAgo === null ? null : ago(heartbeatSecondsAgo),
});

describe('dashboardCounts', () => {
  it.each([
    [
      '2 running + 1 claimed + 4 queued',
      statuses({ running: 2, claimed: 1, queued: 4 }),
      { active: 7, running: 3, queued: 4, succeeded: 0, failed: 0 },
    ],
    [
      'drafts and cancelled jobs count nowhere',
      statuses({ draft: 3, cancelled: 2, succeeded: 5, failed: 1 }),
      { active: 0, running: 0, queued: 0, succeeded: 5, failed: 1 },
    ],
    ['no jobs', [], { active: 0, running: 0, queued: 0, succeeded: 0, failed: 0 }],
  ])('%s', (_label, jobs, expected) => {
    expect(dashboardCounts(jobs, [], NOW)).toMatchObject(expected);
  });

  it.each([
    ['idle worker seen 10 s ago is online and idle', [worker('idle', 10)], { online: 1, idle: 1, workers: 1 }],
    ['heartbeat older than 90 s is offline even if the row says idle', [worker('idle', 91)], { online: 0, idle: 0, workers: 1 }],
    ['exactly 90 s still online', [worker('busy', 90)], { online: 1, idle: 0, workers: 1 }],
    ['never seen', [worker('idle', null)], { online: 0, idle: 0, workers: 1 }],
    [
      'mixed',
      [worker('idle', 1), worker('busy', 1), worker('draining', 1), worker('offline', 1), worker('idle', 500)],
      { online: 3, idle: 1, workers: 5 },
    ],
  ])('%s', (_label, workers, expected) => {
    expect(dashboardCounts([], workers, NOW)).toMatchObject(expected);
  });
});

const job = (over: Partial<Job>): Job => ({
  id: over.id ?? Math.random().toString(36),
  owner_id: 'u',
  title: '',
  instructions: '',
  engine: null,
  target_worker_id: null,
  builtin_agent: null,
  options: {},
  priority: 0,
  metadata: null,
  status: 'succeeded',
  worker_id: null,
  result_summary: null,
  error: null,
  created_at: ago(0),
  started_at: null,
  finished_at: null,
  ...over,
});

describe('job list filters and search', () => {
  const jobs = [
    job({ id: 'a', title: 'Bracket drawing', engine: 'claude-code', builtin_agent: 'ostrevan', status: 'running' }),
    job({ id: 'b', title: 'Gearbox', instructions: 'Explain the CLAUDE notes', status: 'succeeded' }),
    job({ id: 'c', title: 'Shaft', builtin_agent: 'step-checker', status: 'failed' }),
    job({ id: 'd', title: 'Draft idea', status: 'draft' }),
  ];

  it('counts per filter', () => {
    expect(filterCounts(jobs)).toEqual({ all: 4, active: 1, succeeded: 1, failed: 1, cancelled: 0, draft: 1 });
  });

  it.each<[string, Partial<Record<JobStatus, number>>, Record<string, number>]>([
    ['none', {}, { all: 0, active: 0, succeeded: 0, failed: 0, cancelled: 0, draft: 0 }],
    [
      'every status',
      { draft: 1, queued: 2, claimed: 3, running: 4, succeeded: 5, failed: 6, cancelled: 7 },
      { all: 28, active: 9, succeeded: 5, failed: 6, cancelled: 7, draft: 1 },
    ],
    ['500 of two', { succeeded: 400, failed: 100 }, { all: 500, active: 0, succeeded: 400, failed: 100, cancelled: 0, draft: 0 }],
  ])('counts per filter: %s', (_label, counts, expected) => {
    expect(filterCounts(statuses(counts))).toEqual(expected);
  });

  it('counts a status this client does not know under all only', () => {
    const unknown = [{ status: 'archived' as JobStatus }, { status: 'running' as JobStatus }];
    expect(filterCounts(unknown)).toEqual({ all: 2, active: 1, succeeded: 0, failed: 0, cancelled: 0, draft: 0 });
  });

  it.each<[string, Parameters<typeof shownJobs>[1], string, string[]]>([
    ['all, no search', 'all', '', ['a', 'b', 'c', 'd']],
    ['engine id and instructions match, case-insensitive and trimmed', 'all', '  Claude ', ['a', 'b']],
    ['agent id matches', 'all', 'step-check', ['c']],
    ['agent display names are not searched', 'all', 'Ostrevan Agent', []],
    ['filter and search together', 'active', 'claude', ['a']],
    ['filter without matches', 'cancelled', '', []],
  ])('%s', (_label, filter, search, ids) => {
    expect(shownJobs(jobs, filter, search).map((j) => j.id)).toEqual(ids);
  });

  it.each([
    ['all', true],
    ['draft', true],
    ['Draft', false],
    ['done', false],
    ['', false],
    [null, false],
    ['constructor', false],
  ])('isJobFilter(%j) = %s', (value, ok) => {
    expect(isJobFilter(value)).toBe(ok);
  });

  it.each([
    ['claude-code', 'Claude Code'],
    ['gemini-cli', 'Gemini CLI'],
    ['my-engine', 'my-engine'],
    ['toString', 'toString'],
  ])('engineLabel(%s) = %s', (id, label) => {
    expect(engineLabel(id)).toBe(label);
  });
});

describe('readState', () => {
  it.each([
    ['first read running', { data: undefined, isError: false }, 'loading'],
    ['first read failed', { data: undefined, isError: true }, 'failed'],
    ['rows arrived', { data: [], isError: false }, 'ready'],
    ['a later read failed: the cached rows stay', { data: [{ id: 'a' }], isError: true }, 'ready'],
  ] as const)('%s', (_label, query, expected) => {
    expect(readState(query)).toBe(expected);
  });
});

describe('bodies of rows', () => {
  it.each<[number, number, number[]]>([
    [0, 16, []],
    [1, 16, [0]],
    [16, 16, [0]],
    [17, 16, [0, 16]],
    [500, 16, Array.from({ length: 32 }, (_, i) => i * 16)],
    [5, 2, [0, 2, 4]],
  ])('%i rows by %i start at %j', (count, size, starts) => {
    expect(groupStarts(count, size)).toEqual(starts);
  });

  const [a, b, c, d, e] = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));
  const list = [a, b, c, d, e];
  it.each<[string, object[], number, number, boolean]>([
    ['the same list', list, 0, 2, true],
    ['a copy', [...list], 2, 2, true],
    ['a row replaced inside', [a, b, { id: 'c' }, d, e], 2, 2, false],
    ['a row replaced before', [{ id: 'a' }, b, c, d, e], 2, 2, true],
    ['a row replaced after', [a, b, c, d, { id: 'e' }], 2, 2, true],
    ['one row inserted before', [{ id: 'z' }, a, b, c, d, e], 2, 2, false],
    ['the last body grew', [a, b, c, d, e, { id: 'f' }], 4, 2, false],
    ['the last body shrank', [a, b, c, d], 4, 2, false],
    ['a body past the end of one', [a, b], 4, 2, false],
    ['a body past both ends', [a, b], 6, 2, true],
  ])('%s: %#', (_label, other, start, count, same) => {
    expect(sameRows(list, other, start, count)).toBe(same);
    expect(sameRows(other, list, start, count)).toBe(same);
  });

  it('keeps the striping continuous from body to body', () => {
    expect(ROWS_PER_GROUP % 2).toBe(0);
  });
});
