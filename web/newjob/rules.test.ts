import { describe, expect, it } from 'vitest';
import type { BuiltinAgent, Worker } from '../data/types';
import {
  ANY_OPTION,
  CUSTOM_AGENT,
  acceptAttribute,
  addFiles,
  agentAcceptsFile,
  automaticTitle,
  canSend,
  chosenAgent,
  chosenEngine,
  chosenWorker,
  effectiveEffort,
  effortOptions,
  effortToSend,
  eventValue,
  initialReportLocale,
  isSendShortcut,
  keepAccepted,
  parsePriority,
  reportLocale,
  shortcutKeys,
  titleToSend,
  workerChoices,
  workerHelpKey,
  type SendState,
} from './rules';

const agent = (id: string, over: Partial<BuiltinAgent> = {}): BuiltinAgent => ({
  id,
  name: { en: id },
  summary: {},
  enabled: true,
  sort_order: 0,
  input_extensions: ['.step'],
  efforts: null,
  default_effort: null,
  ...over,
});
const AGENTS = [agent('off', { enabled: false }), agent('ostrevan', { input_extensions: ['.dxf', '.zip'] }), agent('quillon')];

describe('eventValue', () => {
  it.each<[unknown, string]>([
    [{ detail: 'x' }, 'x'],
    [{ detail: 3 }, '3'],
    [{ detail: null }, ''],
    [{ detail: undefined }, ''],
    ['text', 'text'],
    [null, ''],
    [undefined, ''],
    [7, '7'],
  ])('%o → %s', (value, expected) => {
    expect(eventValue(value)).toBe(expected);
  });
});

describe('chosenAgent', () => {
  it.each<[string, string | null, BuiltinAgent[], boolean, string]>([
    ['custom for an administrator', CUSTOM_AGENT, AGENTS, true, 'custom'],
    ['custom for a user: the first enabled agent', CUSTOM_AGENT, AGENTS, false, 'ostrevan'],
    ['a known enabled agent', 'quillon', AGENTS, false, 'quillon'],
    ['a disabled agent: the first enabled', 'off', AGENTS, false, 'ostrevan'],
    ['an unknown id: the first enabled', 'nope', AGENTS, true, 'ostrevan'],
    ['no parameter', null, AGENTS, false, 'ostrevan'],
    ['no agents, administrator', null, [], true, 'custom'],
    ['no agents, user', CUSTOM_AGENT, [], false, 'none'],
    ['only disabled agents, user', null, [agent('off', { enabled: false })], false, 'none'],
  ])('%s', (_label, param, agents, admin, expected) => {
    const choice = chosenAgent(param, agents, admin);
    expect(choice.kind === 'agent' ? choice.agent.id : choice.kind).toBe(expected);
  });
});

describe('files', () => {
  const step = agent('s', { input_extensions: ['.step'] });
  it.each<[string, BuiltinAgent | null, boolean]>([
    ['PART.STEP', step, true],
    ['part.step', step, true],
    ['part.stp', step, false],
    ['step', step, false],
    ['notes.pdf', null, true],
    ['anything', agent('none', { input_extensions: [] }), false],
  ])('agentAcceptsFile(%s)', (name, a, expected) => {
    expect(agentAcceptsFile(a, name)).toBe(expected);
  });

  it('an agent ending written in capitals still matches', () => {
    expect(agentAcceptsFile(agent('x', { input_extensions: ['.DXF'] }), 'a.dxf')).toBe(true);
  });

  it('accept attribute: endings joined by commas, none for a custom job', () => {
    expect(acceptAttribute(agent('o', { input_extensions: ['.dxf', '.zip'] }))).toBe('.dxf,.zip');
    expect(acceptAttribute(null)).toBeUndefined();
  });

  const f = (name: string) => ({ name });
  it.each<[string, string[], string[], BuiltinAgent | null, string[], string[]]>([
    ['appends in order', ['a.step'], ['b.step', 'c.step'], step, ['a.step', 'b.step', 'c.step'], []],
    ['skips a name already listed, and repeats in one batch', ['a.step'], ['a.step', 'b.step', 'b.step'], step, ['a.step', 'b.step'], []],
    ['refuses what the agent does not take, keeps the rest', [], ['x.pdf', 'b.STEP', 'y.docx'], step, ['b.STEP'], ['x.pdf', 'y.docx']],
    ['a custom job takes anything', [], ['x.pdf'], null, ['x.pdf'], []],
  ])('addFiles: %s', (_label, listed, picked, a, files, refused) => {
    const result = addFiles(listed.map(f), picked.map(f), a);
    expect(result.files.map((x) => x.name)).toEqual(files);
    expect(result.refused).toEqual(refused);
  });

  it('switching to an agent drops the files it does not take, keeping the listed array', () => {
    const listed = [f('spec.pdf'), f('PART.STEP')];
    expect(keepAccepted(listed, step).map((x) => x.name)).toEqual(['PART.STEP']);
    expect(listed).toHaveLength(2);
  });
});

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const seen = (s: number | null) => (s === null ? null : new Date(NOW - s * 1000).toISOString());
type W = Pick<Worker, 'id' | 'name' | 'status' | 'last_heartbeat_at' | 'engines' | 'engine_status' | 'capabilities'>;
const worker = (id: string, status: Worker['status'], over: Partial<W> = {}): W => ({
  id,
  name: id,
  status,
  last_heartbeat_at: seen(5),
  engines: ['claude-code'],
  engine_status: null,
  capabilities: { builtin_agents: ['ostrevan'] },
  ...over,
});

describe('worker choices', () => {
  const list = [
    worker('b', 'idle'),
    worker('a', 'offline', { last_heartbeat_at: null }),
    worker('z', 'busy', { capabilities: { builtin_agents: ['other'] } }),
    worker('c', 'idle'),
  ];

  it('for an agent: the workers that run it, by status then name, on a copy', () => {
    expect(workerChoices(list, 'ostrevan', NOW).map((w) => w.id)).toEqual(['b', 'c', 'a']);
    expect(list.map((w) => w.id)).toEqual(['b', 'a', 'z', 'c']);
  });

  it('for a custom job: every worker, busy first', () => {
    expect(workerChoices(list, null, NOW).map((w) => w.id)).toEqual(['z', 'b', 'c', 'a']);
  });

  it.each<[string, string, string | null]>([
    ['any', ANY_OPTION, null],
    ['a listed worker', 'c', 'c'],
    ['a worker no longer listed', 'gone', null],
  ])('chosenWorker: %s', (_label, choice, expected) => {
    expect(chosenWorker(list, choice)?.id ?? null).toBe(expected);
  });

  it.each<[string, W[], W | null, string]>([
    ['no workers', [], null, 'newJob.noWorkers'],
    ['an offline worker chosen', list, list[1], 'newJob.workerOffline'],
    ['a worker whose heartbeat went stale', list, worker('s', 'busy', { last_heartbeat_at: seen(91) }), 'newJob.workerOffline'],
    ['an online worker chosen', list, list[0], 'newJob.workerChosen'],
    ['any worker', list, null, 'newJob.workerAnyHelp'],
  ])('help: %s', (_label, listed, chosen, key) => {
    expect(workerHelpKey(listed, chosen, NOW)).toBe(key);
  });
});

describe('engine', () => {
  const w = worker('w', 'idle', {
    engines: ['codex', 'claude-code', 'gemini-cli'],
    engine_status: { codex: { subscription: { kind: 'none', label: '' } } },
  });
  it.each<[string, W | null, string, string | null]>([
    ['no worker: any engine', null, 'claude-code', null],
    ['a usable choice', w, 'gemini-cli', 'gemini-cli'],
    ['the any value: the first usable', w, ANY_OPTION, 'claude-code'],
    ['a logged-out choice: the first usable', w, 'codex', 'claude-code'],
    ['no usable engine', worker('x', 'idle', { engines: ['codex'], engine_status: { codex: { subscription: { kind: 'none' } } } }), ANY_OPTION, null],
  ])('%s', (_label, chosen, choice, expected) => {
    expect(chosenEngine(chosen, choice)).toBe(expected);
  });
});

describe('effort', () => {
  const levels = (...values: string[]) => values.map((value) => ({ value, name: value.toUpperCase() }));
  const values = (o: { options: { value: string }[] }) => o.options.map((x) => x.value);

  it.each<[string, { efforts?: { value: string; name: string }[] } | null, Pick<BuiltinAgent, 'efforts'> | null, string[], boolean]>([
    ['the engine reports levels', { efforts: levels('low', 'xhigh') }, { efforts: ['high'] }, ['low', 'xhigh'], true],
    ['the engine reports none: the agent list', { efforts: [] }, { efforts: ['low', 'high'] }, ['low', 'high'], false],
    ['neither: the default levels', {}, { efforts: null }, ['low', 'medium', 'high', 'max'], false],
    ['custom job: the default levels', null, null, ['low', 'medium', 'high', 'max'], false],
    ['an agent list present but empty offers none', null, { efforts: [] }, [], false],
    ['an empty agent list still takes the engine levels', { efforts: levels('low') }, { efforts: [] }, ['low'], true],
  ])('options: %s', (_label, status, a, expected, fromEngine) => {
    const result = effortOptions(status, a);
    expect(values(result)).toEqual(expected);
    expect(result.fromEngine).toBe(fromEngine);
  });

  const opts = (...v: string[]) => v.map((value) => ({ value, name: null }));
  it.each<[string, ReturnType<typeof opts>, string | null, string | null, string | null, string | null]>([
    ['the user choice wins', opts('low', 'high'), 'low', 'high', 'high', 'low'],
    ['engine without levels, agent default high', opts('low', 'medium', 'high', 'xhigh'), null, 'high', null, 'high'],
    ['engine levels without high: engine default', opts('low', 'medium', 'xhigh'), null, 'high', 'xhigh', 'xhigh'],
    ['engine levels without high or default: medium', opts('low', 'medium', 'xhigh'), null, 'high', null, 'medium'],
    ['nothing matches: the first offered', opts('low', 'xhigh'), 'max', 'high', 'max', 'low'],
    ['a stale user choice is skipped', opts('low', 'medium'), 'max', null, null, 'medium'],
    ['nothing offered', opts(), 'low', 'high', null, null],
  ])('effective: %s', (_label, options, user, agentDefault, engineDefault, expected) => {
    expect(effectiveEffort(options, user, agentDefault, engineDefault)).toBe(expected);
  });

  it.each<[string, string | null, string | null, Pick<BuiltinAgent, 'default_effort'> | null, string | undefined]>([
    ['engine chosen: the effective effort', 'claude-code', 'xhigh', { default_effort: 'high' }, 'xhigh'],
    ['any worker: the agent default unchecked', null, 'xhigh', { default_effort: 'ultra' }, 'ultra'],
    ['any worker, agent without default: none', null, null, { default_effort: null }, undefined],
    ['custom job, any worker: none', null, null, null, undefined],
    ['engine chosen, nothing offered: the agent default', 'claude-code', null, { default_effort: 'high' }, 'high'],
    ['engine chosen, nothing offered, no default: none', 'claude-code', null, { default_effort: null }, undefined],
  ])('sent: %s', (_label, engine, effective, a, expected) => {
    expect(effortToSend(engine, effective, a)).toBe(expected);
  });
});

describe('title', () => {
  it.each<[string, string | null, { name: string }[], string | null]>([
    ['agent with files', 'Ostrevan', [{ name: 'first.dxf' }, { name: 'second.dxf' }], 'Ostrevan · first.dxf'],
    ['agent without files', 'Ostrevan', [], null],
    ['custom job', null, [{ name: 'a.pdf' }], null],
  ])('automaticTitle: %s', (_label, name, files, expected) => {
    expect(automaticTitle(name, files)).toBe(expected);
  });

  const long = 'x'.repeat(300);
  const emoji = `${'a'.repeat(199)}😀tail`;
  it.each<[string, boolean, string, string | null, string]>([
    ['blank typed title: the automatic one', false, '   ', 'Ostrevan · first.dxf', 'Ostrevan · first.dxf'],
    ['typed title trimmed', false, '  Mine  ', 'auto', 'Mine'],
    ['300 characters cut to 200', false, long, null, 'x'.repeat(200)],
    ['a long automatic title is cut too', false, '', `A · ${long}`, `A · ${long}`.slice(0, 200)],
    ['the cut never splits a surrogate pair', false, emoji, null, 'a'.repeat(199)],
    ['custom job: typed title whole', true, `  ${long}  `, null, long],
  ])('%s', (_label, custom, typed, auto, expected) => {
    expect(titleToSend(custom, typed, auto)).toBe(expected);
  });
});

describe('canSend', () => {
  const base: SendState = {
    pending: false,
    choice: { kind: 'agent', agent: {} },
    workerEngines: null,
    title: '',
    instructions: '',
    fileCount: 1,
  };
  it.each<[string, Partial<SendState>, boolean]>([
    ['agent job with a file, any worker', {}, true],
    ['agent job without files', { fileCount: 0 }, false],
    ['while sending', { pending: true }, false],
    ['a worker with a usable engine', { workerEngines: ['claude-code'] }, true],
    ['a worker whose every engine is logged out', { workerEngines: [] }, false],
    ['custom job with title and instructions', { choice: { kind: 'custom' }, title: 'T', instructions: 'Do', fileCount: 0 }, true],
    ['custom job with a blank title', { choice: { kind: 'custom' }, title: '  ', instructions: 'Do' }, false],
    ['custom job with blank instructions', { choice: { kind: 'custom' }, title: 'T', instructions: ' \n ' }, false],
    ['nothing chosen', { choice: { kind: 'none' } }, false],
  ])('%s', (_label, over, expected) => {
    expect(canSend({ ...base, ...over })).toBe(expected);
  });
});

describe('small rules', () => {
  it.each<[string, string]>([
    ['MacIntel', '⌘ Enter'],
    ['iPhone', '⌘ Enter'],
    ['iPad', '⌘ Enter'],
    ['Linux x86_64', 'Ctrl Enter'],
    ['Win32', 'Ctrl Enter'],
    ['', 'Ctrl Enter'],
  ])('shortcutKeys(%s)', (platform, expected) => {
    expect(shortcutKeys(platform)).toBe(expected);
  });

  it.each<[Partial<KeyboardEvent>, boolean]>([
    [{ key: 'Enter', ctrlKey: true, metaKey: false }, true],
    [{ key: 'Enter', ctrlKey: false, metaKey: true }, true],
    [{ key: 'Enter', ctrlKey: false, metaKey: false }, false],
    [{ key: 'a', ctrlKey: true, metaKey: false }, false],
  ])('isSendShortcut %o', (e, expected) => {
    expect(isSendShortcut(e as KeyboardEvent)).toBe(expected);
  });

  it.each<[string, number]>([
    ['-1', -1],
    ['0', 0],
    ['1', 1],
    ['', 0],
    ['high', 0],
  ])('parsePriority(%s)', (value, expected) => {
    expect(parsePriority(value)).toBe(expected);
  });

  it.each<[string | undefined, 'zh-CN' | 'en']>([
    ['zh-CN', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['en', 'en'],
    ['de', 'en'],
    [undefined, 'en'],
  ])('initialReportLocale(%s)', (language, expected) => {
    expect(initialReportLocale(language)).toBe(expected);
  });

  it.each<[string, 'zh-CN' | 'en']>([
    ['en', 'en'],
    ['zh-CN', 'zh-CN'],
    ['fr', 'zh-CN'],
  ])('reportLocale(%s)', (value, expected) => {
    expect(reportLocale(value)).toBe(expected);
  });
});
