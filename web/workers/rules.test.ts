import { describe, expect, it } from 'vitest';
import type { BuiltinAgent, LocalizedMap, Worker } from '../data/types';
import { agentTagNames, platformLine, shortJobId, shownTags, sortWorkersByStatus, workerAgentIds, workerSummary } from './rules';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();
const w = (name: string, status: Worker['status'], heartbeatSecondsAgo: number | null = 5) => ({
  name,
  status,
  last_heartbeat_at: heartbeatSecondsAgo === null ? null : ago(heartbeatSecondsAgo),
});

describe('sortWorkersByStatus', () => {
  it('busy, idle, draining, offline, then by name, on a copy', () => {
    const list = [w('b', 'idle'), w('a', 'idle'), w('z', 'busy'), w('c', 'offline'), w('d', 'draining')];
    const names = list.map((x) => x.name);
    expect(sortWorkersByStatus(list, NOW).map((x) => x.name)).toEqual(['z', 'a', 'b', 'd', 'c']);
    expect(list.map((x) => x.name)).toEqual(names);
  });

  it.each<[string, number | null, string[]]>([
    ['a busy row heard 91 s ago counts as offline', 91, ['a', 'y']],
    ['exactly 90 s still counts', 90, ['y', 'a']],
    ['no heartbeat is offline', null, ['a', 'y']],
  ])('%s', (_label, seconds, expected) => {
    expect(sortWorkersByStatus([w('y', 'busy', seconds), w('a', 'idle')], NOW).map((x) => x.name)).toEqual(expected);
  });

  it('an unknown status ranks after offline', () => {
    const list = [w('a', 'weird' as Worker['status']), w('b', 'offline')];
    expect(sortWorkersByStatus(list, NOW).map((x) => x.name)).toEqual(['b', 'a']);
  });
});

describe('workerSummary', () => {
  it.each<[string, ReturnType<typeof w>[], { online: number; busy: number; total: number }]>([
    ['mixed', [w('a', 'busy'), w('b', 'idle'), w('c', 'draining'), w('d', 'offline')], { online: 3, busy: 1, total: 4 }],
    ['a stale busy row counts as neither online nor busy', [w('a', 'busy', 91), w('b', 'busy')], { online: 1, busy: 1, total: 2 }],
    ['none', [], { online: 0, busy: 0, total: 0 }],
  ])('%s', (_label, list, expected) => {
    expect(workerSummary(list, NOW)).toEqual(expected);
  });
});

describe('platformLine', () => {
  it.each<[string, Worker['capabilities'], string]>([
    ['linux on x86_64', { os: 'linux', arch: 'x86_64' }, 'Linux · x64'],
    ['macos on aarch64', { os: 'macos', arch: 'aarch64' }, 'macOS · arm64'],
    ['windows', { os: 'windows' }, 'Windows'],
    ['an unknown os alone', { os: 'haiku' }, 'haiku'],
    ['arch only', { arch: 'riscv64' }, 'riscv64'],
    ['parts that are not texts are dropped', { os: 42 as unknown as string, arch: 'x86_64' }, 'x64'],
    ['neither', {}, ''],
    ['no capabilities', null, ''],
    ['a name of the object prototype is shown as reported', { os: 'constructor' }, 'constructor'],
  ])('%s', (_label, caps, expected) => {
    expect(platformLine(caps)).toBe(expected);
  });
});

describe('agent tags', () => {
  const agents = new Map<string, Pick<BuiltinAgent, 'name'>>([
    ['ostrevan', { name: { 'zh-CN': '图纸建模', en: 'Ostrevan' } }],
    ['blank', { name: { en: '' } }],
  ]);

  it.each<[string, Worker['capabilities'], string[]]>([
    ['a list', { builtin_agents: ['ostrevan', 'x'] }, ['ostrevan', 'x']],
    ['not a list', { builtin_agents: 'ostrevan' }, []],
    ['missing', null, []],
  ])('workerAgentIds: %s', (_label, caps, expected) => {
    expect(workerAgentIds(caps)).toEqual(expected);
  });

  it('names: localised, else the raw id', () => {
    const en = (name: LocalizedMap) => name.en ?? '';
    expect(agentTagNames(['ostrevan', 'blank', 'unknown'], agents, en)).toEqual(['Ostrevan', 'blank', 'unknown']);
    expect(agentTagNames(['ostrevan'], agents, (name) => name['zh-CN'] ?? '')).toEqual(['图纸建模']);
  });

  const names = (n: number) => Array.from({ length: n }, (_, i) => `a${i}`);
  it.each<[number, boolean, number, number]>([
    [8, true, 6, 2],
    [8, false, 8, 2],
    [6, true, 6, 0],
    [7, true, 6, 1],
    [0, true, 0, 0],
  ])('%s names, folded %s → %s shown, %s extra', (n, folded, shown, extra) => {
    const result = shownTags(names(n), folded);
    expect(result.shown).toHaveLength(shown);
    expect(result.extra).toBe(extra);
  });
});

describe('shortJobId', () => {
  it.each([
    ['0f8fad5b-d9cb-469f-a165-70867728950e', '0f8fad5b…'],
    ['abc', 'abc…'],
  ])('%s → %s', (id, expected) => {
    expect(shortJobId(id)).toBe(expected);
  });
});
