// Timeline events as a worker writes them, for specs and benchmarks of long timelines.
import { serviceInsert } from './data';

type Json = Record<string, unknown>;

/** The i-th event of a long, mixed timeline: every kind, tool calls with results, some failed, coded ones. */
export function mixedEvent(jobId: string, i: number): Json {
  const at = new Date(Date.UTC(2026, 0, 1, 10, 0, 0) + i * 1000).toISOString();
  const base = { job_id: jobId, created_at: at };
  switch (i % 10) {
    case 0:
      return { ...base, kind: 'progress', message: `Step ${i}`, payload: { code: 'step_work' } };
    case 1:
      return { ...base, kind: 'agent_thought', message: `Thinking about part ${i}. `.repeat(i % 3 === 0 ? 20 : 1), payload: {} };
    case 2:
      return { ...base, kind: 'tool_call', message: `Read file ${i}`, payload: { tool_call_id: `t${i}`, tool_kind: 'read', input: { path: `f${i}.txt` } } };
    case 3:
      return { ...base, kind: 'tool_result', message: '', payload: { tool_call_id: `t${i - 1}`, output: `contents of ${i - 1}`, status: i % 4 === 3 ? 'failed' : 'completed' } };
    case 4:
      return { ...base, kind: 'agent_message', message: `**Note ${i}**: see [docs](https://example.com/${i}) and \`code\`.`, payload: {} };
    case 5:
      return { ...base, kind: 'plan', message: `1. First ${i}\n2. Second\n3. Third`, payload: {} };
    case 6:
      return { ...base, kind: 'log', message: `Permission ${i}`, payload: { code: 'permission', outcome: 'allow_once', tool: 'Bash' } };
    case 7:
      return { ...base, kind: 'log', message: `log line ${i}`, payload: {} };
    case 8:
      return { ...base, kind: 'error', message: `Recoverable error ${i}`, payload: {} };
    default:
      return { ...base, kind: 'status', message: 'running', payload: {} };
  }
}

/** Inserts `count` mixed events from index `from`, in batches. */
export async function insertEvents(jobId: string, count: number, from = 0): Promise<void> {
  for (let start = from; start < from + count; start += 500) {
    const batch = Array.from({ length: Math.min(500, from + count - start) }, (_, k) => mixedEvent(jobId, start + k));
    await serviceInsert('job_events', batch);
  }
}
