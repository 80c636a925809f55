// One worker machine: registers itself, sends heartbeats, claims queued jobs
// it may run and plays them through, writing the job's whole life.

import { join } from 'node:path';
import type { WorkerBackend } from './backend.ts';
import { eligibility, readOptions, resolveEffort } from './eligibility.ts';
import { MAX_FILE_BYTES, baseName, isInputPath, mimeType, outputObjectPath } from './files.ts';
import { MAX_INPUT_BYTES, MAX_INPUT_FILES, TooLargeError, withWorkspace } from './inputs.ts';
import { engineLabel, engineStatus, type WorkerProfile } from './fleet.ts';
import { JobFailure, JobStopped, errorText, translator, type JobContext, type Playbook, type Translate } from './job.ts';
import type { OutputFile } from './outputs.ts';
import { playbookFor } from './playbooks.ts';
import type { EventKind, JobRow, JobStatus } from './types.ts';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface RunnerOptions {
  /** Pause before each event, so that a job can be followed live. */
  stepDelayMs: number;
  /** Pause between looks at the queue while idle. */
  pollMs: number;
  heartbeatMs: number;
  log: (line: string) => void;
  now?: () => Date;
  /** Chooses what the agent does with a job. */
  playbookFor?: (job: JobRow) => Playbook;
}

export const DEFAULT_RUNNER_OPTIONS: RunnerOptions = {
  stepDelayMs: 400,
  pollMs: 1000,
  heartbeatMs: 15_000,
  log: (line) => console.log(line),
};

export class DemoWorker {
  private readonly options: RunnerOptions;
  private running = false;
  private loop: Promise<void> | null = null;
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  private current: JobRow | null = null;
  private wake: (() => void) | null = null;

  constructor(
    private readonly backend: WorkerBackend,
    readonly profile: WorkerProfile,
    options: Partial<RunnerOptions> = {},
  ) {
    this.options = { ...DEFAULT_RUNNER_OPTIONS, ...options };
  }

  private now(): Date {
    return this.options.now ? this.options.now() : new Date();
  }

  private log(line: string) {
    this.options.log(`[worker ${this.profile.name}] ${line}`);
  }

  /** Registers the worker, fails jobs an earlier run left behind, and starts the loop. */
  async start(): Promise<void> {
    await this.register();
    await this.recoverAbandonedJobs();
    this.running = true;
    this.heartbeatTimer = setInterval(() => {
      this.heartbeat().catch((e) => this.log(`heartbeat failed: ${errorText(e)}`));
    }, this.options.heartbeatMs);
    this.loop = this.run();
  }

  /** Stops taking jobs, fails the job in hand (unless cancelled) and reports the worker offline. */
  async stop(): Promise<void> {
    this.running = false;
    if (this.heartbeatTimer) clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
    this.wake?.();
    const current = this.current;
    if (current) {
      const tr = translator(readOptions(current).locale);
      await this.finishFailed(current.id, tr('The worker was stopped while the job ran.', '工作节点在任务运行时被停止。'), null).catch(
        () => undefined,
      );
    }
    await this.loop?.catch(() => undefined);
    await this.backend
      .updateWorker(this.profile.id, { status: 'offline', current_job_id: null, last_heartbeat_at: this.now().toISOString() })
      .catch((e) => this.log(`could not report offline: ${errorText(e)}`));
  }

  async register(): Promise<void> {
    const now = this.now();
    await this.backend.registerWorker(this.profile.id, {
      name: this.profile.name,
      version: this.profile.version,
      engines: [...this.profile.engines],
      capabilities: { ...this.profile.capabilities, builtin_agents: [...this.profile.capabilities.builtin_agents] },
      engine_status: engineStatus(this.profile, now),
      status: 'idle',
      current_job_id: null,
      last_heartbeat_at: now.toISOString(),
    });
  }

  async heartbeat(): Promise<void> {
    const now = this.now();
    await this.backend.updateWorker(this.profile.id, {
      status: this.current ? 'busy' : 'idle',
      current_job_id: this.current?.id ?? null,
      engine_status: engineStatus(this.profile, now),
      last_heartbeat_at: now.toISOString(),
    });
  }

  private async recoverAbandonedJobs() {
    const left = await this.backend.jobsOfWorker(this.profile.id, ['claimed', 'running']);
    for (const job of left) {
      this.log(`failing job ${job.id} left over from an earlier run`);
      const tr = translator(readOptions(job).locale);
      await this.finishFailed(job.id, tr('The worker restarted while the job ran.', '工作节点在任务运行时重新启动。'), job.status);
    }
  }

  private async run() {
    while (this.running) {
      let worked = false;
      try {
        worked = await this.runOnce();
      } catch (e) {
        this.log(`error: ${errorText(e)}`);
      }
      if (!worked && this.running) {
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, this.options.pollMs);
          this.wake = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        this.wake = null;
      }
    }
  }

  /** Claims the first queued job this worker may run and plays it. Answers whether there was one. */
  async runOnce(): Promise<boolean> {
    const claimed = await this.claimNext();
    if (!claimed) return false;
    await this.play(claimed.job, claimed.engine);
    return true;
  }

  /**
   * Claims the next queued job this worker can run: the backend picks it, so
   * that jobs nobody here can run never hide the ones behind them. Another
   * worker may take a job at the same time; each job goes to one of them.
   */
  async claimNext(): Promise<{ job: JobRow; engine: string } | null> {
    const job = await this.backend.claimJob(this.profile.id);
    if (!job) return null;
    const fit = eligibility(job, this.profile);
    if (!fit.ok) {
      // The worker's row says more than this worker can do (someone changed
      // it): the job goes back to the queue for another worker.
      this.log(`gave back job ${job.id}: ${fit.reason}`);
      await this.backend.updateJob(job.id, ['claimed'], { status: 'queued', worker_id: null }, this.profile.id);
      return null;
    }
    this.log(`claimed job ${job.id} (${fit.engine})`);
    return { job, engine: fit.engine };
  }

  private async tryClaim(job: JobRow): Promise<{ job: JobRow; engine: string } | null> {
    const fit = eligibility(job, this.profile);
    if (!fit.ok) return null;
    const row = await this.backend.updateJob(job.id, ['queued'], { status: 'claimed', worker_id: this.profile.id }, null);
    if (!row) return null;
    this.log(`claimed job ${job.id} (${fit.engine})`);
    return { job: row, engine: fit.engine };
  }

  /** Claims one given job if this worker may run it and plays it; answers the engine used, or null. */
  async runJob(job: JobRow): Promise<string | null> {
    const claimed = await this.tryClaim(job);
    if (!claimed) return null;
    await this.play(claimed.job, claimed.engine);
    return claimed.engine;
  }

  /** Plays a claimed job through to its end, or until it is cancelled. */
  async play(job: JobRow, engine: string): Promise<void> {
    this.current = job;
    const tr = translator(readOptions(job).locale);
    await this.heartbeat().catch((e) => this.log(`heartbeat failed: ${errorText(e)}`));
    try {
      await withWorkspace((workspace) => this.playClaimed(job, engine, workspace));
    } catch (e) {
      if (e instanceof JobStopped) {
        this.log(`job ${job.id} is ${e.status ?? 'gone'}: stopped`);
        if (e.status === 'cancelled') await this.noteCancelled(job.id, tr).catch(() => undefined);
      } else {
        this.log(`job ${job.id} failed: ${errorText(e)}`);
        await this.finishFailed(job.id, tr(`The worker hit an error: ${errorText(e)}`, `工作节点出错：${errorText(e)}`), null).catch(
          (err) => this.log(`could not record the failure: ${errorText(err)}`),
        );
      }
    } finally {
      this.current = null;
      await this.heartbeat().catch((e) => this.log(`heartbeat failed: ${errorText(e)}`));
    }
  }

  private async playClaimed(job: JobRow, engine: string, workspace: string) {
    const backend = this.backend;
    const options = readOptions(job);
    const locale = options.locale;
    const tr = translator(locale);
    let toolCalls = 0;

    const checkpoint = async () => {
      const status = await backend.jobStatus(job.id);
      if (status !== 'claimed' && status !== 'running') throw new JobStopped(status);
    };
    const write = async (kind: EventKind, message: string | null, payload: Record<string, unknown> | null) => {
      await backend.addEvent({ job_id: job.id, kind, message, payload });
    };
    const event = async (kind: EventKind, message: string | null, payload: Record<string, unknown> | null = null) => {
      await sleep(this.options.stepDelayMs);
      await checkpoint();
      await write(kind, message, payload);
    };

    const ctx: JobContext = {
      job,
      profile: this.profile,
      engine,
      options,
      locale,
      inputs: [],
      now: () => this.now(),
      tr,
      event,
      coded: (kind, code, fields, message) => event(kind, message, { code, ...fields }),
      tool: async (call, result) => {
        const id = `call_${String(++toolCalls).padStart(2, '0')}`;
        await event('tool_call', call.title, { tool_call_id: id, tool_kind: call.kind, input: call.input });
        await event('tool_result', call.title, {
          tool_call_id: id,
          tool_kind: call.kind,
          output: result.output,
          status: result.failed ? 'failed' : 'completed',
        });
      },
      publish: (files) => this.publish(job, files, { event, checkpoint, tr }),
    };

    await write('status', 'claimed', null);
    await sleep(this.options.stepDelayMs);
    const running = await backend.updateJob(job.id, ['claimed'], { status: 'running', started_at: this.now().toISOString() }, this.profile.id);
    if (!running) throw new JobStopped(await backend.jobStatus(job.id));
    await write('status', 'running', null);

    await event('log', tr(`Prepared the workspace jobs/${job.id.slice(0, 8)}`, `已准备工作目录 jobs/${job.id.slice(0, 8)}`));

    // Inputs: rows naming an object of this job's input folder in the form
    // the clients write. Anything else is refused before a byte is fetched:
    // the download has service rights. Each input goes to a file of the
    // job's workspace (named by its place, never by the user's name), within
    // the bounds for one file and for all of them together.
    const refuse = async (text: string) => {
      await event('error', text);
      await this.finishFailed(job.id, text, ['running']);
    };
    const rows = await backend.inputArtifacts(job.id);
    const refused = rows.find((row) => !isInputPath(job.id, row.storage_path));
    if (refused) {
      const shown = JSON.stringify(refused.storage_path.slice(0, 200));
      return refuse(tr(`Refused an input whose storage path is not in this job's input folder: ${shown}`, `已拒绝存储路径不在本任务输入目录中的输入文件：${shown}`));
    }
    if (rows.length > MAX_INPUT_FILES) {
      return refuse(tr(`The job has ${rows.length} input files; a job takes at most ${MAX_INPUT_FILES}.`, `该任务有 ${rows.length} 个输入文件；每个任务最多 ${MAX_INPUT_FILES} 个。`));
    }
    let total = 0;
    for (const [i, row] of rows.entries()) {
      const name = baseName(row.name);
      const file = join(workspace, `input-${i}`);
      const room = MAX_INPUT_BYTES - total;
      let size: number;
      try {
        size = await backend.downloadTo(row.storage_path, file, Math.min(MAX_FILE_BYTES, room));
      } catch (e) {
        if (!(e instanceof TooLargeError)) throw e;
        const shown = JSON.stringify(name.slice(0, 200));
        return refuse(
          room < MAX_FILE_BYTES
            ? tr(`The input files add up to more than 500 MB (at ${shown}).`, `输入文件合计超过 500 MB（在 ${shown} 处）。`)
            : tr(`The input ${shown} is larger than 50 MB.`, `输入文件 ${shown} 大于 50 MB。`),
        );
      }
      total += size;
      ctx.inputs.push({ name, size, file });
    }
    if (ctx.inputs.length > 0) {
      const files = ctx.inputs.map((i) => i.name).join(', ');
      await ctx.coded('log', 'inputs_downloaded', { count: ctx.inputs.length, files }, tr(`Downloaded ${ctx.inputs.length} input file(s): ${files}`, `已下载 ${ctx.inputs.length} 个输入文件：${files}`));
    }

    await ctx.coded('log', 'agent_started', { agent: engineLabel(engine) }, tr(`Started engine ${engineLabel(engine)}`, `已启动引擎 ${engineLabel(engine)}`));

    if (options.effortInvalid) {
      await event('log', tr('Ignored an effort level that is not a valid id.', '已忽略无效的思考强度。'));
    }
    const setup = this.profile.engineSetup[engine];
    const effort = resolveEffort(options.effort, setup?.efforts ?? [], setup?.effort_default ?? null);
    if (effort.kind === 'set') {
      if (effort.requested !== null && effort.requested !== effort.effort) {
        await event('log', tr(`${engineLabel(engine)} does not offer the requested effort level; using ${effort.effort}.`, `${engineLabel(engine)} 不提供所请求的思考强度，改用 ${effort.effort}。`));
      }
      await ctx.coded('log', 'effort_set', { effort: effort.effort }, tr(`Thinking effort: ${effort.effort}`, `思考强度：${effort.effort}`));
    } else if (effort.kind === 'unsupported') {
      await ctx.coded('log', 'effort_unsupported', { effort: effort.effort }, tr(`This engine has no thinking effort setting (requested: ${effort.effort})`, `该引擎没有思考强度设置（请求：${effort.effort}）`));
    }

    let summary: string;
    try {
      summary = (await (this.options.playbookFor ?? playbookFor)(job)(ctx)).summary;
    } catch (e) {
      if (!(e instanceof JobFailure)) throw e;
      await event('error', e.errorText, e.code ? { code: e.code, ...e.fields } : null);
      await this.finishFailed(job.id, e.errorText, ['running']);
      return;
    }

    await ctx.coded('log', 'workspace_removed', {}, tr("Removed the job's temporary files", '已删除任务的临时文件'));
    await sleep(this.options.stepDelayMs);
    const done = await backend.updateJob(
      job.id,
      ['running'],
      { status: 'succeeded', result_summary: summary, finished_at: this.now().toISOString() },
      this.profile.id,
    );
    if (!done) throw new JobStopped(await backend.jobStatus(job.id));
    await write('status', 'succeeded', null);
    this.log(`job ${job.id} succeeded`);
  }

  private async publish(
    job: JobRow,
    files: OutputFile[],
    { event, checkpoint, tr }: { event: JobContext['event']; checkpoint: () => Promise<void>; tr: Translate },
  ): Promise<number> {
    let count = 0;
    for (const file of files) {
      await checkpoint();
      const bytes = file.bytes;
      if (bytes === null || bytes.byteLength > MAX_FILE_BYTES) {
        const name = baseName(file.name);
        await event('log', tr(`Skipped ${name}: larger than 50 MB`, `已跳过 ${name}：大于 50 MB`), { code: 'output_too_large', name });
        continue;
      }
      const path = outputObjectPath(job.id, file.name);
      const mime = mimeType(file.name);
      // The object first, then the row that points at it: a row never names a missing object.
      await this.backend.upload(path, bytes, mime);
      await this.backend.addArtifact({
        job_id: job.id,
        kind: 'output',
        name: file.name,
        storage_path: path,
        mime_type: mime,
        size_bytes: bytes.byteLength,
      });
      count++;
    }
    await event('log', tr(`Uploaded ${count} output file(s)`, `已上传 ${count} 个输出文件`), { code: 'outputs_uploaded', count });
    return count;
  }

  /** Marks the job failed unless it was cancelled or finished meanwhile, then notes it in the timeline. */
  private async finishFailed(jobId: string, error: string, from: JobStatus | readonly JobStatus[] | null) {
    const statuses: readonly JobStatus[] = from === null ? ['claimed', 'running'] : typeof from === 'string' ? [from] : from;
    const row = await this.backend.updateJob(jobId, statuses, { status: 'failed', error, finished_at: this.now().toISOString() }, this.profile.id);
    if (row) await this.backend.addEvent({ job_id: jobId, kind: 'status', message: 'failed', payload: null });
  }

  /** Records in the timeline that the agent was stopped; the job row is left as the owner set it. */
  private async noteCancelled(jobId: string, tr: Translate) {
    await this.backend.addEvent({ job_id: jobId, kind: 'status', message: 'cancelled', payload: null });
    await this.backend.addEvent({
      job_id: jobId,
      kind: 'log',
      message: tr("Removed the job's temporary files", '已删除任务的临时文件'),
      payload: { code: 'workspace_removed' },
    });
  }
}

