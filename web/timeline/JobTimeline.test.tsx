// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import type { JobEvent } from '../data/types';

vi.mock('@siemens/ix-react', () => ({ IxSpinner: () => <span className="spinner" /> }));

const { i18n } = await import('../i18n');
const { FIRST_PASS_ROWS, JobTimeline } = await import('./JobTimeline');
const { readRows } = await import('../data/rows');

const scrolled = vi.fn();
beforeAll(async () => {
  await i18n.changeLanguage('en');
  Element.prototype.scrollIntoView = scrolled;
});
afterEach(() => {
  cleanup();
  scrolled.mockClear();
});

const logs = (n: number, from = 1): JobEvent[] =>
  Array.from({ length: n }, (_, i) => ({
    id: from + i,
    job_id: 'j',
    kind: 'log',
    message: `line ${from + i}`,
    payload: null,
    created_at: '2026-01-01T10:00:00Z',
  }));

const texts = () => [...document.querySelectorAll('.mr-timeline-row .mr-tl__text')].map((e) => e.textContent);

describe('JobTimeline', () => {
  it('an empty timeline says so', () => {
    const { container } = render(<JobTimeline events={[]} live />);
    expect(container.textContent).toBe('No execution events yet');
  });

  it.each([
    [false, 'line 1', 'off'],
    [true, "line 51", "polite"],
  ])('a long timeline (live %s) draws the end a user sees first, then every row', async (live, firstShown, ariaLive) => {
    const events = logs(FIRST_PASS_ROWS + 50);
    render(<JobTimeline events={events} live={live} />);
    expect(texts()[0]).toBe(firstShown);
    expect(document.querySelector('.mr-timeline-root')?.getAttribute('aria-live')).toBe(ariaLive);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await vi.waitFor(() => expect(texts()).toHaveLength(FIRST_PASS_ROWS + 50));
    expect(texts()[0]).toBe('line 1');
    expect(document.querySelectorAll('.mr-tl__pulse')).toHaveLength(live ? 1 : 0);
  });

  it('follows a live job to its newest row, never a finished one; old rows stay the same elements', () => {
    const first = logs(3);
    const { rerender } = render(<JobTimeline events={first} live />);
    const oldRow = document.querySelector('.mr-timeline-row');
    scrolled.mockClear();
    rerender(<JobTimeline events={[...first, ...logs(1, 4)]} live />);
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.mr-timeline-row')).toBe(oldRow);
    expect(document.querySelectorAll('.mr-tl__pulse')).toHaveLength(1);
    scrolled.mockClear();
    rerender(<JobTimeline events={[...first, ...logs(2, 4)]} live={false} />);
    expect(scrolled).not.toHaveBeenCalled();
    expect(document.querySelectorAll('.mr-tl__pulse')).toHaveLength(0);
  });
});

describe('JobTimeline with hostile event values', () => {
  const OBJECT = { toString: 1 };
  it.each<[string, Record<string, unknown>, string]>([
    ['a tool kind with a toString key', { kind: 'tool_call', message: 'Read', payload: { tool_kind: OBJECT, input: OBJECT } }, 'Read'],
    ['an effort that is an object', { kind: 'progress', payload: { code: 'effort_set', effort: OBJECT } }, 'Thinking effort: {"toString":1}'],
    ['files that are a list', { kind: 'progress', payload: { code: 'inputs_downloaded', count: 2, files: ['a', 'b'] } }, 'Downloaded 2 input file(s): ["a","b"]'],
    ['a code that is an object', { kind: 'log', message: 'plain', payload: { code: OBJECT } }, 'plain'],
    ['a payload that is a list', { kind: 'log', message: 'listed', payload: [1] }, 'listed'],
    ['a result with object fields', { kind: 'tool_result', message: 'Wrote', payload: { tool_call_id: OBJECT, status: OBJECT, output: OBJECT } }, 'Wrote'],
  ])('%s: the row shows what it can', (_what, event, text) => {
    const events = readRows('job_events', [{ id: 1, job_id: 'j', message: null, created_at: '2026-01-01T10:00:00Z', ...event }]);
    render(<JobTimeline events={events} live />);
    expect(texts()).toEqual([text]);
    expect(document.querySelector('.mr-tl__chip')).toBeNull();
  });
});
