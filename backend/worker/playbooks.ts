// What the demo agents do with a job: the events they write, in the job's
// report language, and the files they produce. `ostrevan` turns DXF drawings
// into STEP models; every other agent (and a custom job) reviews its inputs
// and answers with a report, a model and a drawing.
//
// A marker in the title makes a job fail on purpose, so that the failed path
// can be shown: `[fail]` (time limit), `[fail:freecad]` (FreeCAD cannot be
// started), `[fail:no-step]` (no model produced). `[long]` makes a review
// work through a long timeline first: several hundred events of every kind,
// failed tool calls among them, and every coded message once.

import { findDrawings, summarizeDxf, UnreadableArchiveError, type Drawing, type DrawingSummary } from './drawings.ts';
import { inputChunks, readHead } from './inputs.ts';
import type { StreamedZipEntry } from './samples/zip.ts';
import { baseName, storageSafeName, stem } from './files.ts';
import { engineLabel } from './fleet.ts';
import { buildOutputs, formatExtents, planModels, type ModelOutput } from './outputs.ts';
import { partVolume } from './samples/part.ts';
import { JobFailure, type JobContext, type Playbook } from './job.ts';
import type { JobRow } from './types.ts';

export type FailMarker = 'timeout' | 'freecad' | 'no-step';

/** The failure a job's title asks for, if any. */
export function failMarker(title: string): FailMarker | null {
  const m = /\[fail(?::(freecad|no-step))?\]/i.exec(title);
  if (!m) return null;
  return m[1] ? (m[1].toLowerCase() as FailMarker) : 'timeout';
}

/** How long the agent may run before the worker stops it. */
export const TIME_LIMIT_SECONDS = 1800;

export function playbookFor(job: Pick<JobRow, 'builtin_agent'>): Playbook {
  return job.builtin_agent === 'ostrevan' ? ostrevan : review;
}

function timedOut(ctx: JobContext): JobFailure {
  return new JobFailure(
    'timed_out',
    { seconds: TIME_LIMIT_SECONDS },
    ctx.tr(
      `The agent did not finish within the ${TIME_LIMIT_SECONDS}s time limit and was stopped.`,
      `代理未能在 ${TIME_LIMIT_SECONDS} 秒的时间限制内完成，已被停止。`,
    ),
  );
}

function noStepOutput(ctx: JobContext): JobFailure {
  return new JobFailure(
    'no_step_output',
    {},
    ctx.tr('The agent finished without producing a STEP model.', '代理已结束，但没有生成 STEP 模型。'),
  );
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

function sourceEntries(drawings: Drawing[]): StreamedZipEntry[] {
  return drawings.map((d) => ({ path: `source/${storageSafeName(baseName(d.name))}`, chunks: d.chunks }));
}

function packageName(first: string): string {
  return `${storageSafeName(stem(first)).toLowerCase()}-package.zip`;
}

// ---------------------------------------------------------------------------

const ostrevan: Playbook = async (ctx) => {
  const { tr } = ctx;
  const marker = failMarker(ctx.job.title);

  let drawings: Drawing[];
  try {
    drawings = await findDrawings(ctx.inputs);
  } catch (e) {
    if (e instanceof UnreadableArchiveError) {
      throw new JobFailure(
        'archive_unreadable',
        { name: e.archiveName },
        tr(`Could not unpack ${e.archiveName}.`, `无法解压 ${e.archiveName}。`),
      );
    }
    throw e;
  }
  if (drawings.length === 0) {
    throw new JobFailure(
      'no_dxf_inputs',
      {},
      tr('No DXF drawings were found in the uploaded files.', '上传的文件中没有找到 DXF 图纸。'),
    );
  }
  const names = drawings.map((d) => d.name).join(', ');
  await ctx.coded('log', 'drawings_found', { count: drawings.length, files: names }, tr(`Found ${drawings.length} DXF drawing(s): ${names}`, `找到 ${drawings.length} 张 DXF 图纸：${names}`));

  await ctx.event('agent_thought', tr('Millimetre drawings with a title block: I will read the views first.', '图纸单位为毫米并带有标题栏：先读取各个视图。'));
  await ctx.event(
    'plan',
    tr(
      '1. Read each drawing and match its views\n2. Sketch the outline, holes and hub\n3. Build the solids in FreeCAD\n4. Check the solids and export STEP\n5. Draw the check views and write the report',
      '1. 读取每张图纸并对齐视图\n2. 绘制外形、孔和凸台草图\n3. 在 FreeCAD 中建立实体\n4. 检查实体并导出 STEP\n5. 绘制校核视图并撰写报告',
    ),
  );

  await ctx.coded('progress', 'step_read', {}, tr('Reading files', '正在读取文件'));
  // Read from disk a piece at a time.
  const summaries: Array<{ name: string } & DrawingSummary> = [];
  for (const d of drawings) summaries.push({ name: d.name, ...(await summarizeDxf(d.chunks())) });
  for (const s of summaries.slice(0, 3)) {
    await ctx.tool(
      { title: tr(`Read ${s.name}`, `读取 ${s.name}`), kind: 'read', input: { path: `inputs/${s.name}`, format: 'dxf' } },
      { output: { version: s.version, layers: s.layers, entities: s.entities, extents: s.extents } },
    );
  }

  await ctx.event(
    'agent_thought',
    tr(
      'The title blocks say 1:1 and every dimension is in millimetres, so nothing needs scaling. The top view gives the outline with four bolt holes and a centre bore; the front view shows a round hub standing on the plate, and the hidden lines of the bore run through both, so the bore goes all the way through. I will extrude the plate first, then the hub, and cut the holes last so that the edges stay clean.',
      '标题栏标注比例为 1:1，所有尺寸均以毫米为单位，因此无需缩放。俯视图给出了外形轮廓、四个螺栓孔和一个中心孔；主视图显示底板上立着一个圆形凸台，中心孔的虚线同时穿过底板和凸台，说明中心孔是贯通的。我会先拉伸底板，再拉伸凸台，最后切出各个孔，这样边线会保持干净。螺栓孔的间距需要与标题栏中的公差要求一致，拉伸之前我会再核对一遍俯视图中的定位尺寸。如果某张图纸的视图之间存在矛盾，我会以俯视图为准并在报告中注明差异，方便审核人员复查。完成建模后，我还会把实体投影回二维，与原始图纸逐项比对外形尺寸、孔径和孔位，确认模型与图纸一致后再导出 STEP 文件，并在报告中附上每个零件的关键参数。',
    ),
  );

  await ctx.coded('progress', 'step_tool', { tool: 'FreeCAD' }, tr('Working in FreeCAD', '正在使用 FreeCAD'));
  await ctx.coded('log', 'freecad_starting', {}, tr('FreeCAD is not running, starting it', 'FreeCAD 未运行，正在启动'));
  if (marker === 'freecad') {
    throw new JobFailure(
      'freecad_unavailable',
      {},
      tr('FreeCAD could not be started on the worker.', '无法在工作节点上启动 FreeCAD。'),
    );
  }
  await ctx.coded('log', 'freecad_started', {}, tr('FreeCAD is ready', 'FreeCAD 已就绪'));

  const models = planModels(drawings.map((d) => d.name));
  const macro = models
    .map((m) => {
      const p = m.part.params;
      return `plate = make_plate(${p.width}, ${p.depth}, ${p.thickness}, r=${p.cornerRadius})\nhub = make_hub(${Number(p.hubRadius.toFixed(2))}, ${p.hubHeight})\nsave(plate.fuse(hub), "${m.stepName}")`;
    })
    .join('\n');
  await ctx.coded('log', 'permission', { outcome: 'allow_once', tool: 'freecadcmd build_parts.py' }, tr('Answered a permission request (allow_once): freecadcmd build_parts.py', '已自动处理权限请求（allow_once）：freecadcmd build_parts.py'));
  await ctx.tool(
    { title: tr('Run build_parts.py in FreeCAD', '在 FreeCAD 中运行 build_parts.py'), kind: 'execute', input: `freecadcmd build_parts.py\n\n${macro}` },
    {
      output: 'Traceback (most recent call last):\n  File "build_parts.py", line 14, in make_plate\n    face = Part.Face(wire)\nPart.OCCError: Sketch is not closed: gap of 0.02 mm between edge 3 and edge 4',
      failed: true,
    },
  );
  await ctx.event('error', tr('The first build failed: the outline sketch is not closed. Retrying after a fix.', '第一次建模失败：外形草图没有闭合。修正后重试。'));
  await ctx.event('agent_thought', tr('The outline is open at one corner: snapping the arc end point.', '外形在一个角上没有闭合：对齐圆弧端点。'));
  await ctx.tool(
    { title: tr('Edit build_parts.py', '编辑 build_parts.py'), kind: 'edit', input: { path: 'build_parts.py', find: 'tolerance=0.0', replace: 'tolerance=0.05' } },
    { output: tr('Applied 1 change to build_parts.py', '已对 build_parts.py 应用 1 处修改') },
  );

  if (marker === 'timeout') throw timedOut(ctx);

  await ctx.coded('progress', 'step_compute', {}, tr('Running computations', '正在计算'));
  await ctx.tool(
    { title: tr('Run build_parts.py in FreeCAD', '在 FreeCAD 中运行 build_parts.py'), kind: 'execute', input: 'freecadcmd build_parts.py' },
    {
      output: models.map((m) => ({
        part: m.part.params.name,
        valid: true,
        solids: m.part.prisms.length,
        size_mm: formatExtents(m.part),
      })),
    },
  );
  for (const [i, m] of models.entries()) {
    await ctx.event('progress', tr(`Exported model ${i + 1} of ${models.length}: ${m.stepName}`, `已导出模型 ${i + 1}/${models.length}：${m.stepName}`));
  }
  if (marker === 'no-step') throw noStepOutput(ctx);

  await ctx.coded('progress', 'step_write', {}, tr('Writing files', '正在写入文件'));
  await ctx.coded('log', 'permission', { outcome: 'allow_always', tool: 'Write outputs/' }, tr('Answered a permission request (allow_always): Write outputs/', '已自动处理权限请求（allow_always）：Write outputs/'));
  const stepNames = models.map((m) => m.stepName).join(', ');
  await ctx.coded('log', 'models_ready', { count: models.length, files: stepNames }, tr(`${models.length} STEP model(s) ready: ${stepNames}`, `${models.length} 个 STEP 模型已就绪：${stepNames}`));

  const reply = agentReply(ctx, models, drawings.map((d) => d.name));
  await ctx.event('agent_message', reply);

  const outputs = await buildOutputs({
    models,
    locale: ctx.locale,
    report: report(ctx, models, drawings.map((d) => d.name)),
    packageName: packageName(drawings[0].name),
    packageExtras: sourceEntries(drawings),
    now: ctx.now(),
  });
  await ctx.publish(outputs);
  await ctx.coded('log', 'freecad_cleaned', { count: models.length }, tr(`Closed ${models.length} FreeCAD document(s) this job opened`, `已关闭本任务打开的 ${models.length} 个 FreeCAD 文档`));
  return { summary: reply };
};

// ---------------------------------------------------------------------------

/** Whether the title asks for a long timeline. */
export function wantsLongRun(title: string): boolean {
  return /\[long\]/i.test(title);
}

/** Rounds of the long timeline; each writes six to nine events. */
export const LONG_RUN_ROUNDS = 50;

type Coded = [code: string, fields: Record<string, unknown>, message: string];

/**
 * Every coded message once, with the fields its text uses (the failures' codes
 * among them, as plain log lines). The message is what a client without a text
 * for the code shows.
 */
function everyCode(): Coded[] {
  const files = 'plan-a.dxf, plan-b.dxf';
  const coded: Coded[] = [
    ['drawings_found', { count: 2, files }, `Found 2 DXF drawing(s): ${files}`],
    ['models_ready', { count: 2, files: 'a.step, b.step' }, '2 STEP model(s) ready: a.step, b.step'],
    ['freecad_starting', {}, 'FreeCAD is not running, starting it'],
    ['freecad_started', {}, 'FreeCAD is ready'],
    ['freecad_cleaned', { count: 2 }, 'Closed 2 FreeCAD document(s) this job opened'],
    ['freecad_unavailable', {}, 'FreeCAD could not be started on the worker.'],
    ['effort_set', { effort: 'xhigh' }, 'Thinking effort: xhigh'],
    ['effort_unsupported', { effort: 'max' }, 'This engine has no thinking effort setting (requested: max)'],
    ['step_tool', { tool: 'FreeCAD' }, 'Working in FreeCAD'],
    ['step_read', {}, 'Reading files'],
    ['step_write', {}, 'Writing files'],
    ['step_compute', {}, 'Running computations'],
    ['step_work', {}, 'Working'],
    ['no_dxf_inputs', {}, 'No DXF drawings were found in the uploaded files.'],
    ['no_step_output', {}, 'The agent finished without producing a STEP model.'],
    ['archive_unreadable', { name: 'old.zip' }, 'Could not unpack old.zip.'],
    ['output_too_large', { name: 'scan.tiff' }, 'Skipped scan.tiff: larger than 50 MB'],
    ['timed_out', { seconds: TIME_LIMIT_SECONDS }, `Exceeded the ${TIME_LIMIT_SECONDS}s time limit`],
  ];
  for (const outcome of ['allow_once', 'allow_always', 'reject_once', 'reject_always', 'cancelled']) {
    coded.push(['permission', { outcome, tool: 'Bash' }, `Answered a permission request (${outcome}): Bash`]);
  }
  return coded;
}

/** A long working phase: rounds of thoughts, tool calls (some failing), progress, logs, plans, messages and errors. */
async function longRun(ctx: JobContext): Promise<void> {
  const { tr } = ctx;
  for (const [code, fields, message] of everyCode()) await ctx.coded('log', code, fields, message);
  for (let round = 1; round <= LONG_RUN_ROUNDS; round += 1) {
    await ctx.event('progress', tr(`Section ${round} of ${LONG_RUN_ROUNDS}`, `第 ${round}/${LONG_RUN_ROUNDS} 节`));
    await ctx.event(
      'agent_thought',
      round % 5 === 0
        ? tr(`Section ${round} needs a closer look. `.repeat(12), `第 ${round} 节需要仔细检查。`.repeat(12))
        : tr(`Checking section ${round}.`, `正在检查第 ${round} 节。`),
    );
    await ctx.tool(
      { title: tr(`Measure section ${round}`, `测量第 ${round} 节`), kind: round % 2 ? 'read' : 'execute', input: { section: round, tolerance_mm: 0.05 } },
      round % 7 === 0
        ? { output: tr(`Section ${round}: the outline is not closed`, `第 ${round} 节：轮廓未闭合`), failed: true }
        : { output: { section: round, ok: true, deviation_mm: Number((round * 0.001).toFixed(3)) } },
    );
    await ctx.event('log', `section ${round}: ${round * 3} entities`);
    if (round % 10 === 0) await ctx.event('plan', tr(`1. Finish section ${round + 1}\n2. Recheck the holes\n3. Go on`, `1. 完成第 ${round + 1} 节\n2. 复查孔\n3. 继续`));
    if (round % 10 === 5) await ctx.event('agent_message', tr(`Halfway through block ${round}: **no** deviation above \`0.05 mm\`.`, `第 ${round} 块过半：**没有**超过 \`0.05 mm\` 的偏差。`));
    if (round % 25 === 0) await ctx.event('error', tr(`Section ${round} could not be measured the first time; measured again.`, `第 ${round} 节首次测量失败，已重新测量。`));
  }
}

const review: Playbook = async (ctx) => {
  const { tr, job } = ctx;
  const marker = failMarker(job.title);
  if (wantsLongRun(job.title)) await longRun(ctx);
  const sources = ctx.inputs.length > 0 ? ctx.inputs.map((i) => i.name) : [job.title];

  await ctx.event('agent_thought', tr('Short job: read everything first, then answer.', '任务不大：先通读全部材料，再作答。'));
  await ctx.event(
    'plan',
    tr(
      '1. Read the inputs\n2. Look up the standards that apply\n3. Build a reference model\n4. Write the report',
      '1. 阅读输入文件\n2. 查找适用的标准\n3. 建立参考模型\n4. 撰写报告',
    ),
  );
  await ctx.coded('progress', 'step_read', {}, tr('Reading files', '正在读取文件'));
  if (ctx.inputs.length > 0) {
    for (const input of ctx.inputs.slice(0, 3)) {
      const head = new TextDecoder('utf-8', { fatal: false }).decode(await readHead(input, 160)).replace(/[^\x20-\x7e\n\u00a0-\uffff]/g, '.');
      await ctx.tool(
        { title: tr(`Read ${input.name}`, `读取 ${input.name}`), kind: 'read', input: `inputs/${input.name}` },
        { output: `${input.size} bytes\n${head}` },
      );
    }
  } else {
    await ctx.tool(
      { title: tr('Read the instructions', '阅读任务说明'), kind: 'read', input: 'instructions.md' },
      { output: job.instructions.slice(0, 400) || tr('(empty)', '（空）') },
    );
  }
  await ctx.tool(
    { title: tr('Fetch the ISO 273 clearance hole table', '获取 ISO 273 通孔尺寸表'), kind: 'fetch', input: { url: 'https://www.iso.org/standard/4187.html', timeout_s: 10 } },
    { output: tr('Request timed out after 10 s', '请求在 10 秒后超时'), failed: true },
  );
  await ctx.tool(
    { title: tr('Search the local standards library', '搜索本地标准库'), kind: 'search', input: { query: 'ISO 273 clearance holes', limit: 3 } },
    { output: { standard: 'ISO 273', fine: { M8: 8.4, M10: 10.5 }, medium: { M8: 9, M10: 11 }, coarse: { M8: 10, M10: 12 } } },
  );

  if (marker !== null) throw timedOut(ctx);

  await ctx.event(
    'agent_thought',
    tr(
      'The inputs describe a bolted flange. The clearance holes look like the medium series of ISO 273, which fits M8 bolts; the bore is large enough for the shaft named in the notes. Nothing contradicts itself, but the drawings give no tolerance for the bore, so I will flag that in the report and build a reference model with nominal sizes so the reviewer can measure against it.',
      '输入材料描述的是一个螺栓连接的法兰。通孔看起来属于 ISO 273 的中等系列，适用于 M8 螺栓；中心孔足够容纳说明中提到的轴。材料之间没有相互矛盾之处，但图纸没有给出中心孔的公差，因此我会在报告中指出这一点，并按名义尺寸建立一个参考模型，方便审核人员对照测量。另外，我还会检查各个螺栓孔到边缘的距离是否满足最小边距要求，确认底板厚度足以承受螺栓预紧力，并把这些检查结果逐项列在报告的表格里。若发现任何尺寸缺失或者标注含糊，我会在报告末尾单独列出，并给出建议的补充标注方式，供设计人员参考。',
    ),
  );
  await ctx.coded('log', 'permission', { outcome: 'reject_once', tool: 'rm -rf ~/.cache' }, tr('Answered a permission request (reject_once): rm -rf ~/.cache', '已自动处理权限请求（reject_once）：rm -rf ~/.cache'));
  await ctx.coded('progress', 'step_work', {}, tr('Working', '正在工作'));
  await ctx.event('progress', tr('Reference model: 50%', '参考模型：50%'));
  await ctx.event('progress', tr('Reference model: 100%', '参考模型：100%'));
  await ctx.coded('progress', 'step_write', {}, tr('Writing files', '正在写入文件'));

  const models = planModels([sources[0]]);
  const reply = agentReply(ctx, models, sources);
  await ctx.event('agent_message', reply);
  await ctx.publish(
    await buildOutputs({
      models,
      locale: ctx.locale,
      report: report(ctx, models, sources),
      packageName: packageName(sources[0]),
      packageExtras: ctx.inputs.map((i) => ({ path: `source/${storageSafeName(i.name)}`, chunks: () => inputChunks(i) })),
      now: ctx.now(),
    }),
  );
  return { summary: reply };
};

// ---------------------------------------------------------------------------

function partRows(ctx: JobContext, models: ModelOutput[]): string {
  const head = ctx.tr('| Part | Size (mm) | Bolt holes | Bore |\n|---|---|---|---|', '| 零件 | 尺寸（mm） | 螺栓孔 | 中心孔 |\n|---|---|---|---|');
  const rows = models.map((m) => {
    const p = m.part.params;
    return `| ${p.name} | ${formatExtents(m.part)} | 4 × ⌀${(2 * p.boltRadius).toFixed(1)} | ⌀${(2 * p.boreRadius).toFixed(1)} |`;
  });
  return [head, ...rows].join('\n');
}

/** The agent's reply: Markdown with a link, a table, code and inline HTML (which must stay text). */
export function agentReply(ctx: JobContext, models: ModelOutput[], sources: string[]): string {
  const { tr } = ctx;
  const list = sources.map((s) => `**${s}**`).join(', ');
  const p = models[0].part.params;
  return [
    tr(`Done: I read ${list} and built ${models.length} STEP model(s) with ${engineLabel(ctx.engine)}.`, `完成：我读取了 ${list}，并用 ${engineLabel(ctx.engine)} 生成了 ${models.length} 个 STEP 模型。`),
    '',
    partRows(ctx, models),
    '',
    tr(
      'The solids were built with the [FreeCAD Part workbench](https://wiki.freecad.org/Part_Workbench); the core of the macro:',
      '实体由 [FreeCAD Part 工作台](https://wiki.freecad.org/Part_Workbench) 生成，宏的核心部分如下：',
    ),
    '',
    '```python',
    `plate = make_plate(${p.width}, ${p.depth}, ${p.thickness}, r=${p.cornerRadius})`,
    `hub = make_hub(${Number(p.hubRadius.toFixed(2))}, ${p.hubHeight})`,
    'part = plate.fuse(hub).cut(holes)',
    '```',
    '',
    tr(
      'Press <kbd>F5</kbd> in FreeCAD to recompute; a face marked <span style="color:red">red</span> is a feature that failed.',
      '在 FreeCAD 中按 <kbd>F5</kbd> 重新计算；标为 <span style="color:red">红色</span> 的面表示该特征失败。',
    ),
  ].join('\n');
}

export function report(ctx: JobContext, models: ModelOutput[], sources: string[]): string {
  const { tr, job } = ctx;
  const checks = models.map((m) => {
    const p = m.part.params;
    const edge = Math.min(p.width / 2 - p.boltOffset[0], p.depth / 2 - p.boltOffset[1]) - p.boltRadius;
    return tr(
      `- [x] **${p.name}**: closed solid, ${m.part.prisms.length} bodies, edge distance of the bolt holes ${edge.toFixed(1)} mm`,
      `- [x] **${p.name}**：封闭实体，${m.part.prisms.length} 个实体，螺栓孔边距 ${edge.toFixed(1)} mm`,
    );
  });
  return [
    `# ${tr('Report: ', '报告：')}${job.title.replace(/[\r\n]+/g, ' ')}`,
    '',
    `${tr('Job: ', '任务：')}\`${job.id}\`  `,
    `${tr('Engine: ', '引擎：')}${engineLabel(ctx.engine)}  `,
    `${tr('Sources: ', '来源：')}${sources.join(', ')}`,
    '',
    `## ${tr('Parts', '零件')}`,
    '',
    partRows(ctx, models),
    '',
    `## ${tr('Checks', '检查')}`,
    '',
    ...checks,
    tr('- [ ] Bore tolerance: not given on the drawing', '- [ ] 中心孔公差：图纸未标注'),
    '',
    `## ${tr('Files', '文件')}`,
    '',
    ...models.flatMap((m) => [`- \`${m.stepName}\``, `- \`${m.dxfName}\``]),
    '',
    `## ${tr('Parameters', '参数')}`,
    '',
    '```json',
    JSON.stringify(models.map((m) => m.part.params), null, 2),
    '```',
    '',
    tr(
      'Raw HTML stays text in the viewer: <b>bold?</b> <script>alert(1)</script>',
      '查看器中原始 HTML 保持为文本：<b>加粗？</b> <script>alert(1)</script>',
    ),
    '',
    tr(
      `Total volume: ${Math.round(sum(models.map((m) => partVolume(m.part)))).toLocaleString('en')} mm³. See [ISO 273](https://www.iso.org/standard/4187.html) for clearance holes.`,
      `总体积：${Math.round(sum(models.map((m) => partVolume(m.part)))).toLocaleString('en')} mm³。通孔尺寸见 [ISO 273](https://www.iso.org/standard/4187.html)。`,
    ),
    '',
  ].join('\n');
}
