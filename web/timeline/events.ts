// The rules of the execution timeline: which rows the events make (a tool call
// with its result folded in), what each row reads, and its icon and tone.
import type { JobEvent } from '../data/types';

export type Tone = 'neutral' | 'primary' | 'success' | 'warning' | 'alarm' | 'thought';
export type RowLayout = 'compact' | 'block';

/** One row of the timeline: an event, and for a tool call its result when one arrived. */
export interface TimelineRowData {
  event: JobEvent;
  result?: JobEvent;
}

/** Icon and tone of a status row by the job's new status; any other status looks like `draft`. */
export const TIMELINE_STATUS_STYLES: Record<string, { icon: string; tone: Tone }> = {
  draft: { icon: 'document', tone: 'neutral' },
  queued: { icon: 'clock', tone: 'warning' },
  claimed: { icon: 'play', tone: 'primary' },
  running: { icon: 'play', tone: 'primary' },
  succeeded: { icon: 'check', tone: 'success' },
  failed: { icon: 'close', tone: 'alarm' },
  cancelled: { icon: 'close', tone: 'neutral' },
};

const KIND_STYLES: Record<string, { icon: string; tone: Tone; layout: RowLayout }> = {
  progress: { icon: 'configure', tone: 'primary', layout: 'compact' },
  agent_message: { icon: 'comment-alt', tone: 'primary', layout: 'block' },
  agent_thought: { icon: 'bulb', tone: 'thought', layout: 'block' },
  plan: { icon: 'list', tone: 'primary', layout: 'block' },
  error: { icon: 'error', tone: 'alarm', layout: 'block' },
};

const own = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** A thought longer than this many UTF-16 units, or of more than this many lines, is folded. */
export const THOUGHT_MAX_CHARS = 280;
export const THOUGHT_MAX_LINES = 3;

export function isLongThought(text: string): boolean {
  return text.length > THOUGHT_MAX_CHARS || text.split('\n').length > THOUGHT_MAX_LINES;
}

const payloadOf = (event: JobEvent): Record<string, unknown> =>
  event.payload && typeof event.payload === 'object' && !Array.isArray(event.payload) ? event.payload : {};

function toolCallId(event: JobEvent): string | null {
  const id = payloadOf(event).tool_call_id;
  return typeof id === 'string' && id !== '' ? id : null;
}

/**
 * The rows of a timeline. Each tool result is folded into the earlier call of
 * the same `tool_call_id` (the last result of an id wins); a result without an
 * earlier call, or one replaced by a later result, keeps a row of its own.
 */
export function pairToolEvents(events: readonly JobEvent[]): TimelineRowData[] {
  const results = new Map<string, JobEvent>();
  for (const e of events) {
    if (e.kind !== 'tool_result') continue;
    const id = toolCallId(e);
    if (id !== null) results.set(id, e);
  }
  const shown = new Set<number>();
  const rows: TimelineRowData[] = [];
  for (const e of events) {
    if (e.kind === 'tool_call') {
      const id = toolCallId(e);
      const result = id !== null ? results.get(id) : undefined;
      if (result) shown.add(result.id);
      rows.push(result ? { event: e, result } : { event: e });
    } else if (!(e.kind === 'tool_result' && shown.has(e.id))) {
      rows.push({ event: e });
    }
  }
  return rows;
}

/** The translation functions `eventText` needs: a key with values, and whether the table has a text for a key. */
export interface Texts {
  t: (key: string, values?: Record<string, unknown>) => string;
  exists: (key: string) => boolean;
}

/** The text of an event: a status change, a coded message in the interface language, or the event's own message. */
export function eventText(event: JobEvent, { t, exists }: Texts): string {
  if (event.kind === 'status') {
    const status = event.message ?? '';
    const key = `status.${status}`;
    return t('event.statusChanged', { status: exists(key) ? t(key) : status });
  }
  const payload = payloadOf(event);
  const code = payload.code;
  if (typeof code === 'string' && code !== '' && exists(`event.codes.${code}`)) {
    const values: Record<string, unknown> = { ...payload };
    if (code === 'permission' && typeof values.outcome === 'string' && exists(`event.permission.${values.outcome}`)) {
      values.outcome = t(`event.permission.${values.outcome}`);
    }
    if (typeof values.effort === 'string' && exists(`effort.${values.effort}`)) {
      values.effort = t(`effort.${values.effort}`);
    }
    return t(`event.codes.${code}`, values);
  }
  return event.message ?? '';
}

/** The label of an event kind: its translation, else the kind itself. */
export function kindLabel(kind: string, { t, exists }: Texts): string {
  return exists(`event.${kind}`) ? t(`event.${kind}`) : kind;
}

export interface ToolState {
  failed: boolean;
  done: boolean;
}

export function toolState(row: TimelineRowData): ToolState {
  const source = row.result ?? row.event;
  return {
    failed: payloadOf(source).status === 'failed',
    done: row.result !== undefined || row.event.kind === 'tool_result',
  };
}

export const isToolKind = (kind: string) => kind === 'tool_call' || kind === 'tool_result';

/** Icon, tone and layout of a row. */
export function rowStyle(row: TimelineRowData): { icon: string; tone: Tone; layout: RowLayout } {
  const { kind } = row.event;
  if (kind === 'status') {
    const status = row.event.message ?? '';
    const style = own(TIMELINE_STATUS_STYLES, status) ? TIMELINE_STATUS_STYLES[status] : TIMELINE_STATUS_STYLES.draft;
    return { ...style, layout: 'compact' };
  }
  if (isToolKind(kind)) {
    const { failed, done } = toolState(row);
    return { icon: 'configure', tone: failed ? 'alarm' : done ? 'success' : 'warning', layout: 'compact' };
  }
  if (own(KIND_STYLES, kind)) return KIND_STYLES[kind];
  return { icon: 'document', tone: 'neutral', layout: 'compact' };
}

/** A payload value as text: a text as it is, anything else as JSON indented by two spaces. */
export function stringifyPayload(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

/** Whether a payload has a field (a field holding null counts). */
export function hasField(event: JobEvent | undefined, field: string): boolean {
  return event !== undefined && own(payloadOf(event), field);
}

export function fieldOf(event: JobEvent | undefined, field: string): unknown {
  return event === undefined ? undefined : payloadOf(event)[field];
}
