import { describe, expect, it } from 'vitest';
import { eligibility, readOptions, resolveEffort } from './eligibility.ts';
import { DEMO_WORKERS } from './fleet.ts';

// atlas-01: claude-code (logged in), codex (logged out), gemini-cli (no report);
// agents ostrevan and quillon.
const atlas = DEMO_WORKERS[0];

describe('which jobs a worker takes', () => {
  const base = { target_worker_id: null, engine: null, builtin_agent: 'ostrevan' } as const;
  it.each([
    ['any worker, any engine: the first logged-in engine', {}, 'claude-code'],
    ['named for this worker', { target_worker_id: atlas.id }, 'claude-code'],
    ['named for another worker', { target_worker_id: DEMO_WORKERS[1].id }, null],
    ['a logged-in engine', { engine: 'claude-code' }, 'claude-code'],
    ['an engine that has not reported yet counts as logged in', { engine: 'gemini-cli' }, 'gemini-cli'],
    ['a logged-out engine', { engine: 'codex' }, null],
    ['an engine the worker does not have', { engine: 'opencode' }, null],
    ['an agent the worker has', { builtin_agent: 'quillon' }, 'claude-code'],
    ['an agent the worker lacks', { builtin_agent: 'sablo' }, null],
    ['a custom job', { builtin_agent: null }, 'claude-code'],
  ])('%s', (_, fields, engine) => {
    const result = eligibility({ ...base, ...fields }, atlas);
    expect(result.ok ? result.engine : null).toBe(engine);
  });

  it('takes nothing when every engine is logged out, and no agent when the list is not a list', () => {
    const loggedOut = { ...atlas, engines: ['codex'] };
    expect(eligibility(base, loggedOut).ok).toBe(false);
    const broken = { ...atlas, capabilities: { ...atlas.capabilities, builtin_agents: 'ostrevan' as unknown as string[] } };
    expect(eligibility(base, broken).ok).toBe(false);
    expect(eligibility({ ...base, builtin_agent: null }, broken).ok).toBe(true);
  });
});

describe('job options written by the owner', () => {
  const agentJob = { builtin_agent: 'ostrevan', instructions: '', title: 'Bracket' };
  it.each([
    ['nothing set', {}, { locale: 'zh-CN', effort: null, effortInvalid: false }],
    ['English report', { locale: 'en', effort: 'high' }, { locale: 'en', effort: 'high', effortInvalid: false }],
    ['unknown language counts as Chinese', { locale: 'fr' }, { locale: 'zh-CN', effort: null, effortInvalid: false }],
    ['options not an object', 'high', { locale: 'zh-CN', effort: null, effortInvalid: false }],
    ['options a list', ['en'], { locale: 'zh-CN', effort: null, effortInvalid: false }],
    ['options null', null, { locale: 'zh-CN', effort: null, effortInvalid: false }],
    ['effort a number', { effort: 5 }, { locale: 'zh-CN', effort: null, effortInvalid: true }],
    ['effort with markup', { effort: '<img src=x>' }, { locale: 'zh-CN', effort: null, effortInvalid: true }],
    ['effort far too long', { effort: 'x'.repeat(5000) }, { locale: 'zh-CN', effort: null, effortInvalid: true }],
    ['effort with a line break', { effort: 'high\nlog' }, { locale: 'zh-CN', effort: null, effortInvalid: true }],
    ['unknown but well-formed effort passes on', { effort: 'ultra' }, { locale: 'zh-CN', effort: 'ultra', effortInvalid: false }],
  ])('%s', (_, options, expected) => {
    expect(readOptions({ ...agentJob, options })).toEqual(expected);
  });

  it('reports a custom job in the language it was written in', () => {
    expect(readOptions({ builtin_agent: null, options: {}, title: 'Check bolts', instructions: 'Review the flange.' }).locale).toBe('en');
    expect(readOptions({ builtin_agent: null, options: {}, title: '检查', instructions: '请检查螺栓。' }).locale).toBe('zh-CN');
    expect(readOptions({ builtin_agent: null, options: { locale: 'en' }, title: '检查', instructions: '' }).locale).toBe('en');
  });
});

describe('effort the engine runs with', () => {
  const levels = [{ value: 'low' }, { value: 'medium' }, { value: 'high' }, { value: 'xhigh' }];
  it.each([
    ['an offered level', 'xhigh', levels, 'high', { kind: 'set', effort: 'xhigh', requested: 'xhigh' }],
    ['a level not offered: the engine default', 'max', levels, 'high', { kind: 'set', effort: 'high', requested: 'max' }],
    ['none requested: the engine default', null, levels, 'high', { kind: 'set', effort: 'high', requested: null }],
    ['a default the engine does not list: medium', null, levels, 'turbo', { kind: 'set', effort: 'medium', requested: null }],
    ['an engine without levels', 'high', [], null, { kind: 'unsupported', effort: 'high' }],
    ['an engine without levels, none requested', null, [], null, { kind: 'none' }],
  ])('%s', (_, requested, efforts, effortDefault, expected) => {
    expect(resolveEffort(requested, efforts, effortDefault)).toEqual(expected);
  });
});
