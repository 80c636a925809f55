import { describe, expect, it } from 'vitest';
import type { Worker } from './types';
import { isEngineLoggedOut, usableEngines, workerAccountKey, workersForAgent } from './workers';

const w = (id: string, engines: string[], engine_status: Worker['engine_status'], capabilities: Worker['capabilities']) =>
  ({ id, engines, engine_status, capabilities }) as Pick<Worker, 'id' | 'engines' | 'engine_status' | 'capabilities'>;

describe('worker helpers', () => {
  it('workerAccountKey joins worker and engine with a colon', () => {
    expect(workerAccountKey('w-1', 'claude-code')).toBe('w-1:claude-code');
  });

  const status = {
    'claude-code': { subscription: { kind: 'none', label: '' } },
    codex: { subscription: { kind: 'pro', label: 'Pro' } },
    'gemini-cli': {},
  };
  it.each([
    ['claude-code', true],
    ['codex', false],
    ['gemini-cli', false], // reported, but no subscription: counts as logged in
    ['opencode', false], // nothing reported yet
  ])('isEngineLoggedOut(%s) = %s', (engine, out) => {
    expect(isEngineLoggedOut(w('a', [], status, null), engine)).toBe(out);
  });

  it.each<[string, string[], Worker['engine_status'], string[]]>([
    ['keeps order, drops logged-out', ['codex', 'claude-code', 'opencode'], status, ['codex', 'opencode']],
    ['no status at all', ['claude-code', 'codex'], null, ['claude-code', 'codex']],
    ['no engines', [], status, []],
  ])('usableEngines: %s', (_label, engines, es, expected) => {
    expect(usableEngines(w('a', engines, es, null))).toEqual(expected);
  });

  const workers = [
    w('1', [], null, { builtin_agents: ['ostrevan', 'other'] }),
    w('2', [], null, { builtin_agents: 'ostrevan' }), // not a list: runs none
    w('3', [], null, null),
    w('4', [], null, { builtin_agents: ['other'] }),
  ];
  it.each<[string | null, string[]]>([
    [null, ['1', '2', '3', '4']],
    ['ostrevan', ['1']],
    ['other', ['1', '4']],
    ['unknown', []],
  ])('workersForAgent(%s)', (agent, expected) => {
    expect(workersForAgent(workers, agent).map((x) => x.id)).toEqual(expected);
  });
});
