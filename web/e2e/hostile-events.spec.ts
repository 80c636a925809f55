// Job events that a faulty or hostile worker writes with the service key: the
// job page keeps working, and every row shows what it can.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { openInEnglish as open, pageErrors } from './support/app';
import { jobRow, serviceInsert } from './support/data';

type Json = Record<string, unknown>;

const OBJECT = { toString: 1 };

/** Hostile events, each with a part of the text its row must still show. */
const HOSTILE_EVENTS: [string, Json, RegExp][] = [
  ['a tool kind with a toString key', { kind: 'tool_call', message: 'Read the part', payload: { tool_call_id: 'c1', tool_kind: OBJECT, input: OBJECT } }, /Read the part/],
  ['a tool result with object fields', { kind: 'tool_result', message: 'Wrote', payload: { tool_call_id: OBJECT, status: OBJECT, output: OBJECT } }, /Wrote/],
  ['an effort that is an object', { kind: 'progress', message: 'm', payload: { code: 'effort_set', effort: OBJECT } }, /Thinking effort: \{"toString":1\}/],
  ['files and a count that are objects', { kind: 'progress', message: 'm', payload: { code: 'inputs_downloaded', count: { a: 1 }, files: ['a.dxf', 'b.dxf'] } }, /Downloaded \{"a":1\} input file\(s\): \["a.dxf","b.dxf"\]/],
  ['a permission outcome that is an object', { kind: 'log', message: 'm', payload: { code: 'permission', outcome: OBJECT, tool: null } }, /Answered a permission request/],
  ['a code that is an object', { kind: 'log', message: 'plain text', payload: { code: OBJECT } }, /plain text/],
  ['a payload that is a list', { kind: 'log', message: 'listed', payload: [1, 2] }, /listed/],
  ['a kind named after an object member', { kind: 'constructor', message: 'member kind', payload: {} }, /member kind/],
  ['a status named after an object member', { kind: 'status', message: '__proto__', payload: null }, /Status changed to “__proto__”/],
];

test('hostile event values never break the timeline: each row shows what it can', async ({ page }) => {
  const user = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { status: 'running' }));
  const at = (i: number) => new Date(Date.UTC(2026, 0, 1, 10, 0, i)).toISOString();
  await serviceInsert(
    'job_events',
    HOSTILE_EVENTS.map(([, event], i) => ({ job_id: job.id, created_at: at(i), ...event })),
  );
  const errors = pageErrors(page);
  await open(page, user, `/jobs/${job.id}`);
  const rows = page.locator('#job-timeline .mr-timeline-row');
  await expect(rows).toHaveCount(HOSTILE_EVENTS.length);
  for (const [i, [what, , text]] of HOSTILE_EVENTS.entries()) {
    await test.step(what, async () => {
      await expect(rows.nth(i)).toContainText(text);
    });
  }
  // A tool kind that is no text is left out; the input shows as JSON.
  await expect(rows.nth(0).locator('.mr-tl__chip')).toHaveCount(0);
  await rows.nth(0).locator('.mr-tl__toggle').click();
  await expect(rows.nth(0).locator('.mr-tl__code')).toHaveText('{\n  "toString": 1\n}');

  // An event arriving live with hostile values joins the timeline too.
  await serviceInsert('job_events', { job_id: job.id, kind: 'tool_call', message: 'Live call', payload: { tool_kind: { a: [1] }, tool_call_id: 'c1' } });
  await expect(rows).toHaveCount(HOSTILE_EVENTS.length + 1);
  await expect(rows.last()).toContainText('Live call');
  expect(errors).toEqual([]);
});
