// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EVENT_CODES, type JobEvent } from '../data/types';
import { hasText, i18n, translateValues } from '../i18n';
import { eventText, isLongThought, kindLabel, pairToolEvents, rowStyle, stringifyPayload, type Texts } from './events';

const texts: Texts = { t: translateValues, exists: hasText };

let nextId = 1;
function ev(kind: string, payload: Record<string, unknown> | null = null, message: string | null = null): JobEvent {
  return { id: nextId++, job_id: 'j', kind, message, payload, created_at: '2026-01-01T10:00:00Z' };
}

beforeAll(async () => {
  await i18n.changeLanguage('en');
});
afterAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('pairToolEvents', () => {
  const rowsOf = (events: JobEvent[]) =>
    pairToolEvents(events).map((r) => (r.result ? `${r.event.id}+${r.result.id}` : String(r.event.id)));

  it.each<[string, () => JobEvent[], string[]]>([
    [
      'a result folds into its earlier call',
      () => [ev('tool_call', { tool_call_id: 'a' }), ev('log'), ev('tool_result', { tool_call_id: 'a' })].map((e, i) => ({ ...e, id: i + 1 })),
      ['1+3', '2'],
    ],
    [
      'two results: the last wins, the first keeps its own row',
      () => [ev('tool_call', { tool_call_id: 'a' }), ev('tool_result', { tool_call_id: 'a' }), ev('tool_result', { tool_call_id: 'a' })].map((e, i) => ({ ...e, id: i + 1 })),
      ['1+3', '2'],
    ],
    [
      'a result before its call is its own row and is also shown in the call',
      () => [ev('tool_result', { tool_call_id: 'a' }), ev('tool_call', { tool_call_id: 'a' })].map((e, i) => ({ ...e, id: i + 1 })),
      ['1', '2+1'],
    ],
    [
      'a call without a result and a result without a call',
      () => [ev('tool_call', { tool_call_id: 'a' }), ev('tool_result', { tool_call_id: 'b' })].map((e, i) => ({ ...e, id: i + 1 })),
      ['1', '2'],
    ],
    [
      'two calls with the same id both show the result',
      () => [ev('tool_call', { tool_call_id: 'a' }), ev('tool_call', { tool_call_id: 'a' }), ev('tool_result', { tool_call_id: 'a' })].map((e, i) => ({ ...e, id: i + 1 })),
      ['1+3', '2+3'],
    ],
    [
      'an empty or missing id pairs nothing',
      () => [ev('tool_call', { tool_call_id: '' }), ev('tool_result', { tool_call_id: '' }), ev('tool_call', null), ev('tool_result', null)].map((e, i) => ({ ...e, id: i + 1 })),
      ['1', '2', '3', '4'],
    ],
  ])('%s', (_label, events, rows) => {
    expect(rowsOf(events())).toEqual(rows);
  });
});

describe('eventText', () => {
  it.each<[string, JobEvent, string]>([
    ['status, translated', ev('status', null, 'succeeded'), 'Status changed to “Succeeded”'],
    ['status, unknown', ev('status', null, 'paused'), 'Status changed to “paused”'],
    ['permission, known outcome', ev('log', { code: 'permission', outcome: 'allow_once', tool: 'Bash' }), 'Answered a permission request (allowed once): Bash'],
    ['permission, unknown outcome', ev('log', { code: 'permission', outcome: 'maybe', tool: 'Bash' }), 'Answered a permission request (maybe): Bash'],
    ['effort translated', ev('log', { code: 'effort_set', effort: 'xhigh' }), 'Thinking effort: Extra high'],
    ['effort unknown', ev('log', { code: 'effort_set', effort: 'turbo' }), 'Thinking effort: turbo'],
    ['unknown code falls back to the message', ev('log', { code: 'nope' }, 'raw text'), 'raw text'],
    ['a code naming a group is not a text', ev('log', { code: 'permission.allow_once' }, 'raw'), 'raw'],
    ['no message', ev('log'), ''],
    [
      'payload fields that look like translator options stay values',
      ev('log', { code: 'output_too_large', name: '{{count}}', lng: 'zh-CN', defaultValue: 'x', count: 3 }),
      'Skipped {{count}}: larger than 50 MB',
    ],
    ['timed out', ev('error', { code: 'timed_out', seconds: 1800 }), 'Exceeded the 1800s time limit, stopping the agent'],
  ])('%s', (_label, event, text) => {
    expect(eventText(event, texts)).toBe(text);
  });

  it('every known code has a text in both languages', async () => {
    for (const language of ['en', 'zh-CN']) {
      await i18n.changeLanguage(language);
      for (const code of Object.keys(EVENT_CODES)) {
        const values = Object.fromEntries(EVENT_CODES[code as keyof typeof EVENT_CODES].map((k) => [k, `<${k}>`]));
        const text = eventText(ev('log', { code, ...values }, 'fallback'), texts);
        expect(text, `${language} ${code}`).not.toBe('fallback');
        for (const k of Object.keys(values)) if (k !== 'outcome' && k !== 'effort') expect(text).toContain(`<${k}>`);
      }
    }
    await i18n.changeLanguage('en');
  });
});

describe('kindLabel and rowStyle', () => {
  it.each<[JobEvent, string, string, string, string]>([
    [ev('status', null, 'succeeded'), 'Status', 'check', 'success', 'compact'],
    [ev('status', null, 'queued'), 'Status', 'clock', 'warning', 'compact'],
    [ev('status', null, 'weird'), 'Status', 'document', 'neutral', 'compact'],
    [ev('progress'), 'Progress', 'configure', 'primary', 'compact'],
    [ev('agent_message'), 'Agent', 'comment-alt', 'primary', 'block'],
    [ev('agent_thought'), 'Thought', 'bulb', 'thought', 'block'],
    [ev('plan'), 'Plan', 'list', 'primary', 'block'],
    [ev('error'), 'Error', 'error', 'alarm', 'block'],
    [ev('log'), 'Log', 'document', 'neutral', 'compact'],
    [ev('custom_kind'), 'custom_kind', 'document', 'neutral', 'compact'],
    [ev('tool_call'), 'Tool call', 'configure', 'warning', 'compact'],
    [ev('tool_result'), 'Tool result', 'configure', 'success', 'compact'],
    [ev('tool_result', { status: 'failed' }), 'Tool result', 'configure', 'alarm', 'compact'],
  ])('%o', (event, label, icon, tone, layout) => {
    expect(kindLabel(event.kind, texts)).toBe(label);
    expect(rowStyle({ event })).toEqual({ icon, tone, layout });
  });

  it('a call takes its tone from its result', () => {
    const call = ev('tool_call', { status: 'ok' });
    expect(rowStyle({ event: call, result: ev('tool_result', { status: 'failed' }) }).tone).toBe('alarm');
    expect(rowStyle({ event: call, result: ev('tool_result', {}) }).tone).toBe('success');
  });
});

describe('isLongThought', () => {
  it.each([
    ['x'.repeat(281), true],
    ['x'.repeat(280), false],
    [`${'x'.repeat(92)}\n${'x'.repeat(93)}\n${'x'.repeat(93)}`, false],
    ['a\nb\nc\nd', true],
    ['a\nb\nc', false],
    ['😀'.repeat(141), true],
  ])('%j → %s', (text, long) => {
    expect(isLongThought(text)).toBe(long);
  });
});

describe('stringifyPayload', () => {
  it.each<[unknown, string]>([
    ['plain', 'plain'],
    [null, 'null'],
    [3, '3'],
    [{ a: [1] }, '{\n  "a": [\n    1\n  ]\n}'],
  ])('%j', (value, text) => {
    expect(stringifyPayload(value)).toBe(text);
  });
});
