import { describe, expect, it } from 'vitest';
import type { EngineStatus, UsageLimit, Worker } from '../data/types';
import {
  USAGE_WARNING_PERCENT,
  accountLine,
  barLevel,
  barValue,
  limitText,
  listedEngines,
  percentText,
  topLimit,
  usageLevel,
} from './usage';

const limit = (id: string, used_percent: number, over: Partial<UsageLimit> = {}): UsageLimit => ({
  id,
  label: `${id} label`,
  used_percent,
  resets_at: null,
  ...over,
});

describe('usage levels and bars', () => {
  it.each<[number, string, number, string]>([
    [0, 'default', 0, '0%'],
    [79.4, 'default', 79.4, '79%'],
    [79.5, 'default', 79.5, '80%'], // rounds up to 80 but stays below the warning mark
    [79.9, 'default', 79.9, '80%'],
    [USAGE_WARNING_PERCENT, 'warning', 80, '80%'],
    [99.99, 'warning', 99.99, '100%'],
    [100, 'error', 100, '100%'],
    [130, 'error', 100, '130%'],
    [250, 'error', 100, '250%'],
  ])('%s %% → %s, bar %s, shows %s', (p, level, bar, text) => {
    expect(usageLevel(p)).toBe(level);
    expect(barLevel(p)).toBe(level);
    expect(barValue(p)).toBe(bar);
    expect(percentText(p)).toBe(text);
  });

  it.each<[string, unknown]>([
    ['NaN', Number.NaN],
    ['null', null],
    ['a text', '80'],
    ['infinity', Number.POSITIVE_INFINITY],
    ['missing', undefined],
  ])('a percentage that is no finite number (%s) draws an empty default bar and a dash', (_label, p) => {
    expect(barValue(p)).toBe(0);
    expect(barLevel(p)).toBe('default');
    expect(percentText(p)).toBe('—');
  });
});

describe('limitText', () => {
  it.each<[Partial<UsageLimit>, ReturnType<typeof limitText>]>([
    [{ id: 'five_hour' }, { key: 'workers.limitFiveHour' }],
    [{ id: 'weekly' }, { key: 'workers.limitWeekly' }],
    [{ id: 'weekly_model', model: 'Opus' }, { key: 'workers.limitWeeklyModel', values: { model: 'Opus' } }],
    [{ id: 'weekly_model' }, { key: 'workers.limitWeeklyModel', values: { model: '' } }],
    [{ id: 'credits', label: 'Cloud credits' }, { label: 'Cloud credits' }],
    [{ id: '__proto__', label: 'odd' }, { label: 'odd' }],
  ])('%o', (over, expected) => {
    expect(limitText({ ...limit('x', 1), ...over })).toEqual(expected);
  });
});

describe('accountLine', () => {
  it.each<[string, Parameters<typeof accountLine>[0], string]>([
    ['both', { email: 'a@example.com', organization: 'Org' }, 'a@example.com · Org'],
    ['organisation only: no separator', { email: null, organization: 'Org' }, 'Org'],
    ['e-mail only', { email: 'a@example.com', organization: '' }, 'a@example.com'],
    ['neither', { email: '', organization: null }, ''],
    ['no account', undefined, ''],
  ])('%s', (_label, account, expected) => {
    expect(accountLine(account)).toBe(expected);
  });
});

describe('topLimit', () => {
  it.each<[string, EngineStatus | undefined, string | null]>([
    ['highest wins', { limits: [limit('a', 10), limit('b', 90), limit('c', 50)] }, 'b'],
    ['ties: first reported', { limits: [limit('a', 80), limit('b', 80)] }, 'a'],
    ['over 100 counts', { limits: [limit('a', 100), limit('b', 250)] }, 'b'],
    ['a faulty percentage ranks last', { limits: [limit('a', Number.NaN), limit('b', 1)] }, 'b'],
    ['no limits', { limits: [] }, null],
    ['no list', {}, null],
    ['no status', undefined, null],
  ])('%s', (_label, status, id) => {
    expect(topLimit(status)?.id ?? null).toBe(id);
  });
});

describe('listedEngines', () => {
  const worker = (): Pick<Worker, 'engines' | 'engine_status'> => ({
    engines: ['codex', 'claude-code', 'gemini-cli'],
    engine_status: { codex: { subscription: { kind: 'none', label: '' } }, 'claude-code': { subscription: { kind: 'max', label: 'Max' } } },
  });

  it('lists logged-in engines first, on a copy', () => {
    const w = worker();
    expect(listedEngines(w)).toEqual(['claude-code', 'gemini-cli', 'codex']);
    expect(w.engines).toEqual(['codex', 'claude-code', 'gemini-cli']);
  });

  it.each<[string | null | undefined, string[]]>([
    ['codex', ['codex']],
    ['opencode', []],
    [null, ['claude-code', 'gemini-cli', 'codex']],
  ])('only %s', (only, expected) => {
    expect(listedEngines(worker(), only)).toEqual(expected);
  });

  it('a worker without an engine list lists nothing', () => {
    expect(listedEngines({ engines: null as unknown as string[], engine_status: null })).toEqual([]);
  });
});
