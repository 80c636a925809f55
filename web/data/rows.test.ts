import { afterEach, describe, expect, it, vi } from 'vitest';
import { readAnsweredRow, readRow, readRows } from './rows';

const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
afterEach(() => warn.mockClear());

const GOOD_REPORT = {
  subscription: { kind: 'pro', label: 'Pro' },
  limits: [{ id: 'weekly', label: 'Weekly', used_percent: 12.5, resets_at: '2026-12-20T00:00:00Z' }],
  checked_at: '2026-12-18T10:00:00Z',
  efforts: [{ value: 'high', name: 'High' }],
  effort_default: 'high',
};

const worker = (engineStatus: unknown, over: Record<string, unknown> = {}) => ({
  id: 'w1',
  name: 'atlas',
  status: 'idle',
  last_heartbeat_at: '2026-12-18T10:00:00Z',
  current_job_id: null,
  version: '1.0',
  engines: ['claude-code', 'codex'],
  engine_status: { 'claude-code': engineStatus, codex: GOOD_REPORT },
  capabilities: { os: 'linux', builtin_agents: ['a'] },
  ...over,
});

const OBJECT = { toString: 1 };

describe('worker rows', () => {
  it.each<[string, unknown]>([
    ['a subscription label that is an object', { subscription: { kind: 'max', label: { a: 1 } } }],
    ['a list of limits holding null', { limits: [null] }],
    ['a reset time that is a number past any date', { limits: [{ id: 'weekly', label: 'w', used_percent: 1, resets_at: 1e20 }] }],
    ['a reset time that names no instant', { limits: [{ id: 'weekly', label: 'w', used_percent: 1, resets_at: '+999999-01-01' }] }],
    ['a limit id with a toString key', { limits: [{ id: OBJECT, label: 'x', used_percent: 5 }] }],
    ['a percentage that is text', { limits: [{ id: 'weekly', label: 'w', used_percent: '5' }] }],
    ['limits that are no list', { limits: { 0: GOOD_REPORT.limits[0] } }],
    ['a check time that is an object', { checked_at: OBJECT }],
    ['an effort value that is an object', { efforts: [{ value: OBJECT, name: 'x' }] }],
    ['a default effort that is a number', { effort_default: 3 }],
    ['a subscription that is text', { subscription: 'pro' }],
    ['a report that is a list', [GOOD_REPORT]],
    ['a report that is text', 'pro'],
    ['a report that is null', null],
  ])('%s: that engine counts as not reported, the other keeps its report', (_what, report) => {
    const row = readRow('workers', worker(report))!;
    expect(row.engine_status?.['claude-code']).toBeUndefined();
    expect(row.engine_status?.codex).toEqual(GOOD_REPORT);
    expect(row.engines).toEqual(['claude-code', 'codex']);
  });

  it('a report with only some fields, and with fields of its own, is taken', () => {
    const row = readRow('workers', worker({ subscription: { kind: 'none' }, extra: { any: 1 }, limits: null }))!;
    expect(row.engine_status?.['claude-code']).toEqual({ subscription: { kind: 'none' }, limits: null });
  });

  it('engine reports are found only under the engine ids the worker wrote', () => {
    const row = readRow('workers', worker(GOOD_REPORT, { engines: ['constructor', '__proto__', 'toString'], engine_status: { constructor: GOOD_REPORT } }))!;
    expect(row.engine_status?.constructor).toEqual(GOOD_REPORT);
    expect(row.engine_status?.toString).toBeUndefined();
    expect(row.engine_status?.['__proto__']).toBeUndefined();
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['a map of reports that is text', { engine_status: 'x' }, { engine_status: null }],
    ['engines holding other values', { engines: ['codex', 1, null, { a: 1 }] }, { engines: ['codex'] }],
    ['engines that are no list', { engines: 'codex' }, { engines: [] }],
    ['capabilities that are a list', { capabilities: ['linux'] }, { capabilities: null }],
    [
      'capabilities holding objects',
      { capabilities: { os: OBJECT, arch: 'x86_64', builtin_agents: ['a', OBJECT, 2], gpu: 'none' } },
      { capabilities: { arch: 'x86_64', builtin_agents: ['a'], gpu: 'none' } },
    ],
    ['agents that are no list', { capabilities: { builtin_agents: 'a' } }, { capabilities: {} }],
    ['a heartbeat that names no instant', { last_heartbeat_at: 'soon' }, { last_heartbeat_at: null }],
    ['a version that is a number', { version: 2 }, { version: null }],
    ['a name that is an object', { name: OBJECT }, { name: '' }],
  ])('%s takes the missing value', (_what, over, expected) => {
    const row = readRow('workers', worker(GOOD_REPORT, over)) as unknown as Record<string, unknown>;
    for (const [field, value] of Object.entries(expected)) expect(row[field], field).toEqual(value);
  });

  it.each<[string, unknown]>([
    ['no id', worker(GOOD_REPORT, { id: undefined })],
    ['an id that is an object', worker(GOOD_REPORT, { id: OBJECT })],
    ['a list', [1]],
    ['null', null],
  ])('a row with %s is left out, with a warning', (_what, raw) => {
    expect(readRows('workers', [raw, worker(GOOD_REPORT)]).map((w) => w.id)).toEqual(['w1']);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('an answer that is no list fails; no answer is an empty list', () => {
    expect(() => readRows('workers', { id: 'w1' })).toThrow(/no list of workers/);
    expect(readRows('workers', null)).toEqual([]);
  });
});

describe('event rows', () => {
  const event = (payload: unknown, over: Record<string, unknown> = {}) => ({
    id: 7,
    job_id: 'j1',
    kind: 'tool_call',
    message: 'Read',
    payload,
    created_at: '2026-12-18T10:00:00Z',
    ...over,
  });

  it.each<[string, unknown, unknown]>([
    ['a payload that is a list', [1, 2], null],
    ['a payload that is text', 'x', null],
    [
      'text fields that are objects are left out, values kept',
      { code: OBJECT, tool_call_id: 1, tool_kind: OBJECT, status: ['failed'], input: OBJECT, effort: OBJECT },
      { input: OBJECT, effort: OBJECT },
    ],
    ['text fields that are texts stay', { code: 'effort_set', tool_kind: 'read', effort: 'high' }, { code: 'effort_set', tool_kind: 'read', effort: 'high' }],
  ])('%s', (_what, payload, expected) => {
    expect(readRow('job_events', event(payload))?.payload).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown> | null]>([
    ['a message that is an object', { message: OBJECT }, { message: null }],
    ['a kind that is a number', { kind: 3 }, { kind: '' }],
    ['an id that is text', { id: '7' }, null],
    ['no job', { job_id: undefined }, null],
  ])('%s', (_what, over, expected) => {
    const row = readRow('job_events', event({}, over));
    if (expected === null) expect(row).toBeNull();
    else expect(row).toMatchObject(expected);
  });
});

describe('job, artifact, account and agent rows', () => {
  it('job options keep an effort and a locale only when they are what they say', () => {
    const job = (options: unknown) => readRow('jobs', { id: 'j', owner_id: 'u', title: 't', status: 'queued', options })!.options;
    expect(job({ effort: 'high', locale: 'en', other: 1 })).toEqual({ effort: 'high', locale: 'en', other: 1 });
    expect(job({ effort: OBJECT, locale: 'fr' })).toEqual({});
    expect(job(['x'])).toEqual({});
  });

  it('an artifact without a text name or path is left out; a size that is no count is missing', () => {
    const artifact = (over: Record<string, unknown>) => ({ id: 'a', job_id: 'j', kind: 'output', name: 'r.md', storage_path: 'j/r.md', size_bytes: 3, ...over });
    expect(readRow('job_artifacts', artifact({ name: OBJECT }))).toBeNull();
    expect(readRow('job_artifacts', artifact({ storage_path: null }))).toBeNull();
    expect(readRow('job_artifacts', artifact({ size_bytes: -1 }))?.size_bytes).toBeNull();
    expect(readRow('job_artifacts', artifact({ size_bytes: '3' }))?.size_bytes).toBeNull();
  });

  it('an agent keeps the texts of its names and extensions only', () => {
    const agent = readRow('builtin_agents', {
      id: 'a',
      name: { en: 'A', 'zh-CN': OBJECT },
      summary: 'no map',
      enabled: 'yes',
      sort_order: 1,
      input_extensions: ['.dxf', 3],
      efforts: 'high',
      default_effort: null,
    });
    expect(agent).toEqual({
      id: 'a',
      name: { en: 'A' },
      summary: {},
      enabled: false,
      sort_order: 1,
      input_extensions: ['.dxf'],
      efforts: null,
      default_effort: null,
    });
  });

  it('an account with an e-mail that is an object has none', () => {
    expect(readRow('worker_accounts', { worker_id: 'w', engine: 'codex', email: OBJECT, organization: 'Org' })).toEqual({
      worker_id: 'w',
      engine: 'codex',
      email: null,
      organization: 'Org',
    });
  });

  it('a write answered with a row without its shape fails', () => {
    expect(() => readAnsweredRow('jobs', { title: 'no id' })).toThrow(/no row of jobs/);
  });
});
