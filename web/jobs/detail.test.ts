import { describe, expect, it } from 'vitest';
import type { JobEvent } from '../data/types';
import {
  browseTab,
  closeTab,
  currentTab,
  defaultTab,
  entryTab,
  errorText,
  hasResult,
  mayRunAgain,
  offeredTabs,
  openTab,
  priorityKey,
  viewTab,
  type SelectedTab,
  type ViewerTab,
} from './detail';

const keys = (tabs: ViewerTab[]) => tabs.map((t) => t.key);

describe('the tab shown', () => {
  it.each<[string, SelectedTab, string[], boolean, boolean, boolean, string]>([
    ['nothing picked, running job: timeline', null, [], false, false, true, 'timeline'],
    ['nothing picked, finished with a result: result', null, [], true, true, true, 'result'],
    ['nothing picked, finished without a result: timeline', null, [], true, false, true, 'timeline'],
    ['a picked fixed tab stays', 'instructions', [], true, true, true, 'instructions'],
    ['instructions picked on a custom job, then an agent job shows', 'instructions', [], true, true, false, 'result'],
    ['the result picked, then a running job shows', 'result', [], false, false, false, 'timeline'],
    ['a shown file view stays', 'file:view-1', ['view-1'], true, true, false, 'file:view-1'],
    ['a file view not shown falls back to the default', 'file:view-9', ['view-1'], true, true, false, 'result'],
  ])('%s', (_label, selected, shown, finished, withResult, custom, tab) => {
    expect(currentTab(selected, offeredTabs(finished, custom, shown), defaultTab(finished, withResult))).toBe(tab);
  });

  it('offers the tabs in order', () => {
    expect(offeredTabs(true, true, ['view-1'])).toEqual(['result', 'timeline', 'instructions', 'file:view-1']);
    expect(offeredTabs(false, false, [])).toEqual(['timeline']);
  });
});

describe('opening and closing file views', () => {
  it('the seventh view closes the oldest', () => {
    let tabs: ViewerTab[] = [];
    for (let i = 1; i <= 7; i += 1) tabs = openTab(tabs, viewTab(i));
    expect(keys(tabs)).toEqual(['view-2', 'view-3', 'view-4', 'view-5', 'view-6', 'view-7']);
  });

  it('opening an open view keeps the list as it is', () => {
    const tabs = openTab(openTab([], viewTab(1)), browseTab(2));
    expect(openTab(tabs, viewTab(1))).toBe(tabs);
  });

  it('the same archive entry twice is one tab; two entries are two beside the browse tab', () => {
    const entry = { path: 'a/b.md', size: 10 };
    let tabs = openTab([], browseTab(5));
    tabs = openTab(tabs, entryTab(5, entry, 0));
    tabs = openTab(tabs, entryTab(5, entry, 0));
    tabs = openTab(tabs, entryTab(5, { path: 'c.md', size: 1 }, 1));
    expect(keys(tabs)).toEqual(['browse-5', 'entry-5-0', 'entry-5-1']);
  });

  it.each<[string, SelectedTab, string, string, SelectedTab]>([
    ['closing the current view goes back to the default', 'file:view-2', 'view-2', 'file:view-2', null],
    ['closing another view keeps the current one', 'file:view-2', 'view-1', 'file:view-2', 'file:view-2'],
    ['closing a view while a fixed tab shows keeps it', 'timeline', 'view-1', 'timeline', 'timeline'],
  ])('%s', (_label, selected, key, current, after) => {
    const tabs = [viewTab(1), viewTab(2), viewTab(3)];
    const next = closeTab(tabs, key, selected, current);
    expect(keys(next.tabs)).toEqual(keys(tabs).filter((k) => k !== key));
    expect(next.selected).toBe(after);
  });
});

describe('job rules', () => {
  it.each([
    ['succeeded', 'agent', false, true],
    ['failed', null, true, true],
    ['cancelled', null, false, false],
    ['draft', 'agent', true, false],
    ['running', 'agent', true, false],
    ['queued', null, true, false],
  ] as const)('%s job of agent %s, admin %s: run again %s', (status, agent, admin, allowed) => {
    expect(mayRunAgain({ status, builtin_agent: agent }, admin)).toBe(allowed);
  });

  it.each([
    [{ result_summary: 'x', error: null }, 0, true],
    [{ result_summary: '', error: 'boom' }, 0, true],
    [{ result_summary: null, error: '' }, 1, true],
    [{ result_summary: '', error: null }, 0, false],
  ])('has result %j with %i outputs → %s', (job, outputs, result) => {
    expect(hasResult(job, outputs)).toBe(result);
  });

  it.each([
    [2, 'newJob.priorityHigh'],
    [0, 'newJob.priorityNormal'],
    [-1, 'newJob.priorityLow'],
  ])('priority %i → %s', (p, key) => {
    expect(priorityKey(p)).toBe(key);
  });
});

describe('errorText', () => {
  const e = (id: number, kind: string, payload: Record<string, unknown> | null): JobEvent => ({
    id,
    job_id: 'j',
    kind,
    message: null,
    payload,
    created_at: '',
  });
  const coded = (code: string, values: Record<string, unknown>) => (code === 'timed_out' ? `limit ${values.seconds}` : null);

  it.each<[string, JobEvent[], string]>([
    ['the last coded error is translated', [e(1, 'error', { code: 'no_dxf_inputs' }), e(2, 'error', { code: 'timed_out', seconds: 60 })], 'limit 60'],
    ['an untranslated last code leaves the job error', [e(1, 'error', { code: 'timed_out', seconds: 60 }), e(2, 'error', { code: 'zzz' })], 'job failed'],
    ['uncoded and other kinds are skipped', [e(1, 'error', { code: 'timed_out', seconds: 5 }), e(2, 'error', null), e(3, 'log', { code: 'x' })], 'limit 5'],
    ['no coded error', [e(1, 'error', { code: 3 })], 'job failed'],
  ])('%s', (_label, events, text) => {
    expect(errorText('job failed', events, coded)).toBe(text);
  });
});
