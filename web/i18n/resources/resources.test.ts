import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { en, resources, zhCN } from './index';

type Tree = { readonly [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ''): Array<[key: string, text: string]> {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === 'string' ? [[prefix + name, value] as [string, string]] : leaves(value, `${prefix}${name}.`),
  );
}

const LANGUAGES = [
  ['zh-CN', zhCN],
  ['en', en],
] as const;

const zhTexts = new Map(leaves(zhCN));
const enTexts = new Map(leaves(en));

// Group order and sizes (nested groups counted in); 375 keys in all.
const GROUPS: Array<[string, number]> = [
  ['app', 4],
  ['nav', 8],
  ['auth', 21],
  ['status', 7],
  ['workerStatus', 4],
  ['dashboard', 14],
  ['jobs', 18],
  ['newJob', 51],
  ['job', 47],
  ['event', 43],
  ['workers', 28],
  ['viewer', 18],
  ['archive', 11],
  ['updates', 27],
  ['invites', 23],
  ['settings', 30],
  ['window', 5],
  ['effort', 6],
  ['common', 10],
];

// The values each screen passes (and every payload field a worker writes for a
// coded event). A key not listed here takes no placeholder at all.
const PLACEHOLDERS: Record<string, string[]> = {
  'dashboard.activeCaption': ['queued', 'running'],
  'dashboard.workersIdle': ['count'],
  'newJob.uploading': ['name'],
  'newJob.acceptedTypes': ['types'],
  'newJob.unsupportedFiles': ['names'],
  'newJob.effortEngineHelp': ['engine'],
  'job.downloaded': ['path'],
  'job.outputsBundle': ['title'],
  'event.statusChanged': ['status'],
  'event.codes.inputs_downloaded': ['count', 'files'],
  'event.codes.outputs_uploaded': ['count'],
  'event.codes.agent_started': ['agent'],
  'event.codes.permission': ['outcome', 'tool'],
  'event.codes.timed_out': ['seconds'],
  'event.codes.output_too_large': ['name'],
  'event.codes.drawings_found': ['count', 'files'],
  'event.codes.effort_set': ['effort'],
  'event.codes.effort_unsupported': ['effort'],
  'event.codes.models_ready': ['count', 'files'],
  'event.codes.freecad_cleaned': ['count'],
  'event.codes.step_tool': ['tool'],
  'event.codes.archive_unreadable': ['name'],
  'workers.builtinAgentsCount': ['count'],
  'workers.enginesCount': ['count'],
  'workers.showAll': ['count'],
  'workers.topLimit': ['label', 'percent'],
  'workers.summary': ['busy', 'online', 'total'],
  'workers.limitWeeklyModel': ['model'],
  'workers.limitResets': ['when'],
  'workers.usageChecked': ['when'],
  'viewer.close': ['name'],
  'viewer.failed': ['message'],
  'viewer.stepInfo': ['parts', 'size', 'triangles'],
  'viewer.layers': ['count'],
  'viewer.pdfSaved': ['path'],
  'archive.summary': ['count', 'viewable'],
  'archive.failed': ['message'],
  'updates.failed': ['message'],
  'updates.appAvailableTitle': ['version'],
  'updates.downloadingApp': ['version'],
  'updates.appInstalled': ['version'],
  'updates.downloadingWeb': ['version'],
  'updates.webReady': ['version'],
  'updates.needsApp': ['version'],
  'updates.needsAppPortable': ['version'],
  'invites.usesN': ['count'],
  'invites.days': ['count'],
  'invites.copied': ['code'],
  'settings.version': ['version'],
};

// Keys the screens build at run time from backend values; each must resolve.
const RUNTIME_KEYS: Array<[prefix: string, ids: string[]]> = [
  ['status', ['draft', 'queued', 'claimed', 'running', 'succeeded', 'failed', 'cancelled']],
  ['workerStatus', ['idle', 'busy', 'draining', 'offline']],
  [
    'event',
    ['status', 'progress', 'agent_message', 'agent_thought', 'plan', 'error', 'tool_call', 'tool_result', 'log'],
  ],
  [
    'event.codes',
    [
      'inputs_downloaded', 'outputs_uploaded', 'agent_started', 'permission', 'timed_out', 'output_too_large',
      'drawings_found', 'effort_set', 'effort_unsupported', 'models_ready', 'freecad_starting', 'freecad_started',
      'freecad_cleaned', 'freecad_unavailable', 'workspace_removed', 'step_tool', 'step_read', 'step_write',
      'step_compute', 'step_work', 'no_dxf_inputs', 'no_step_output', 'archive_unreadable',
    ],
  ],
  ['event.permission', ['allow_once', 'allow_always', 'reject_once', 'reject_always', 'cancelled']],
  ['effort', ['low', 'medium', 'high', 'xhigh', 'max', 'default']],
  ['invites.states', ['active', 'used', 'expired', 'revoked']],
  ['viewer', ['front', 'top', 'right']],
];

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]))].sort();
}

const HAN = /\p{Script=Han}/u;

describe('translation tables', () => {
  it('are registered for i18next under the one namespace', () => {
    expect(Object.keys(resources)).toEqual(['zh-CN', 'en']);
    expect(resources['zh-CN'].translation).toBe(zhCN);
    expect(resources.en.translation).toBe(en);
  });

  it.each(LANGUAGES)('%s has the 19 groups in order, 375 keys', (_lang, table) => {
    expect(Object.entries(table).map(([group, texts]) => [group, leaves(texts).length])).toEqual(GROUPS);
    expect(leaves(table)).toHaveLength(375);
  });

  it('both languages hold the same keys in the same order', () => {
    expect([...enTexts.keys()]).toEqual([...zhTexts.keys()]);
  });

  it.each(LANGUAGES)('%s: every text is a plain non-empty line and no key is a plural form', (_lang, table) => {
    for (const [key, text] of leaves(table)) {
      const where = `${key}: ${JSON.stringify(text)}`;
      expect(key, where).toMatch(/^[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)*$/);
      expect(key, where).not.toMatch(/_(zero|one|two|few|many|other)$/);
      expect(text.trim(), where).toBe(text);
      expect(text, where).not.toBe('');
      expect(text, where).not.toMatch(/[\r\n\t]/);
      expect(text, where).not.toMatch(/<[^>]*>/);
      // i18next would resolve these as nested lookups or formatters.
      expect(text, where).not.toContain('$t(');
      // Braces only as whole {{name}} placeholders.
      expect(text.replace(/\{\{\w+\}\}/g, ''), where).not.toMatch(/[{}]/);
    }
  });

  it('every key takes the same placeholders in both languages, exactly those the screens pass', () => {
    for (const [key, zh] of zhTexts) {
      const expected = [...(PLACEHOLDERS[key] ?? [])].sort();
      expect(placeholders(zh), `zh-CN ${key}`).toEqual(expected);
      expect(placeholders(enTexts.get(key) ?? ''), `en ${key}`).toEqual(expected);
    }
    for (const key of Object.keys(PLACEHOLDERS)) expect(zhTexts.has(key), key).toBe(true);
  });

  it.each(RUNTIME_KEYS)('keys built from %s values all exist', (prefix, ids) => {
    for (const id of ids) {
      expect(zhTexts.has(`${prefix}.${id}`), `${prefix}.${id}`).toBe(true);
      expect(enTexts.has(`${prefix}.${id}`), `${prefix}.${id}`).toBe(true);
    }
  });

  it('follows each language’s typography', () => {
    const SAME_IN_BOTH = new Set(['app.name', 'app.fullName']);
    for (const [key, zh] of zhTexts) {
      const english = enTexts.get(key) ?? '';
      for (const text of [zh, english]) {
        // " · " joins the parts of a line in both languages.
        expect(text.replace(/ · /g, ''), key).not.toContain('·');
        expect(text, key).not.toContain('...');
      }
      expect(english, key).not.toMatch(HAN);
      expect(english, key).not.toContain('"');
      if (SAME_IN_BOTH.has(key)) {
        expect(zh, key).toBe(english);
        continue;
      }
      expect(zh, `${key} is not translated`).toMatch(HAN);
      expect(zh, key).not.toContain('"');
      // Full-width punctuation next to Chinese text.
      expect(zh, key).not.toMatch(/\p{Script=Han}[,;:!?()]|[,;:!?()]\p{Script=Han}/u);
    }
  });
});

describe('texts the screens depend on', () => {
  const i18n = i18next.createInstance();
  const ready = i18n.init({
    resources,
    lng: 'zh-CN',
    fallbackLng: 'zh-CN',
    supportedLngs: ['zh-CN', 'en'],
    interpolation: { escapeValue: false },
  });

  it.each([
    ['en', 'dashboard.activeCaption', { running: 3, queued: 4 }, '3 running · 4 queued'],
    ['en', 'newJob.uploading', { name: 'bracket.step' }, 'Uploading bracket.step…'],
    ['en', 'newJob.unsupportedFiles', { names: 'a.pdf, b.docx' }, 'Ignored unsupported files: a.pdf, b.docx'],
    ['en', 'job.outputsBundle', { title: 'Bracket' }, 'Bracket outputs.zip'],
    ['zh-CN', 'job.outputsBundle', { title: '支架' }, '支架 产出成果.zip'],
    ['en', 'job.downloaded', { path: '/home/ada/Downloads/a.dxf' }, 'Saved to /home/ada/Downloads/a.dxf'],
    ['en', 'event.statusChanged', { status: 'Succeeded' }, 'Status changed to “Succeeded”'],
    ['zh-CN', 'event.statusChanged', { status: '已完成' }, '状态变为「已完成」'],
    ['en', 'event.codes.permission', { outcome: 'allowed once', tool: 'Write' }, 'Answered a permission request (allowed once): Write'],
    ['zh-CN', 'event.codes.permission', { outcome: '允许本次', tool: 'Write' }, '已自动处理权限请求（允许本次）：Write'],
    ['en', 'event.codes.timed_out', { seconds: 900 }, 'Exceeded the 900s time limit, stopping the agent'],
    ['en', 'event.permission.allow_once', {}, 'allowed once'],
    ['zh-CN', 'event.permission.allow_once', {}, '允许本次'],
    ['en', 'effort.xhigh', {}, 'Extra high'],
    ['zh-CN', 'effort.xhigh', {}, '超高'],
    ['en', 'invites.usesN', { count: 5 }, '5'],
    ['zh-CN', 'invites.usesN', { count: 5 }, '5 次'],
    ['en', 'workers.topLimit', { label: '5-hour limit', percent: 80 }, '5-hour limit: 80% used'],
    ['zh-CN', 'workers.topLimit', { label: '5 小时限额', percent: 80 }, '5 小时限额 已用 80%'],
    ['en', 'workers.limitResets', { when: 'in 2 hours' }, 'Resets in 2 hours'],
    ['zh-CN', 'workers.limitResets', { when: '2小时后' }, '2小时后重置'],
    ['en', 'status.succeeded', {}, 'Succeeded'],
    ['zh-CN', 'workerStatus.draining', {}, '停止接单'],
  ] as const)('%s %s', async (lng, key, values, expected) => {
    await ready;
    expect(i18n.getFixedT(lng)(key, { replace: values })).toBe(expected);
  });
});
