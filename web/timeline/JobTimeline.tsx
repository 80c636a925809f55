// The execution timeline of a job: one row per event (a tool call with its
// result folded in), newest last, following a live job to its newest row.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { IxSpinner } from '@siemens/ix-react';
import type { JobEvent } from '../data/types';
import { formatClock } from '../i18n/format';
import { hasText, translateValues } from '../i18n';
import {
  eventText,
  fieldOf,
  hasField,
  isLongThought,
  isToolKind,
  kindLabel,
  pairToolEvents,
  rowStyle,
  stringifyPayload,
  toolState,
  type Texts,
  type TimelineRowData,
} from './events';
import { MarkdownView } from './MarkdownView';
import { glyphClass } from './glyphs';
import { NearScreen } from './NearScreen';
import './icons';
import './timeline.css';

/** Coded texts take the payload as placeholder values only (never as translator options). */
const texts: Texts = { t: translateValues, exists: hasText };

/** The texts rows show, read once per timeline render rather than once per row. */
interface RowLabels {
  showMore: string;
  showLess: string;
  input: string;
  output: string;
  toolCall: string;
  toolFailed: string;
}

function useRowLabels(): RowLabels {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  return useMemo(
    () => ({
      showMore: t('event.showMore'),
      showLess: t('event.showLess'),
      input: t('event.input'),
      output: t('event.output'),
      toolCall: t('event.tool_call'),
      toolFailed: t('event.toolFailed'),
    }),
    [t, language],
  );
}

/** A thought, folded to three lines when it is long. */
export function ThoughtText({ text, labels }: { text: string; labels: Pick<RowLabels, 'showMore' | 'showLess'> }) {
  const [expanded, setExpanded] = useState(false);
  const long = isLongThought(text);
  return (
    <>
      <p className={long && !expanded ? 'mr-tl__thought mr-clamp-3' : 'mr-tl__thought'}>{text}</p>
      {long && (
        <button type="button" className="mr-tl__toggle" onClick={() => setExpanded((v) => !v)}>
          {expanded ? labels.showLess : labels.showMore}
        </button>
      )}
    </>
  );
}

/** A collapsible preformatted block (a tool's input or output); starts closed. */
export function TimelineDetails({ label, children }: { label: string; children: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="mr-tl__details">
      <button type="button" className="mr-tl__toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        <span className={glyphClass(open ? 'chevron-down-small' : 'chevron-right-small')} />
        {label}
      </button>
      {open && <pre className="mr-tl__code">{children}</pre>}
    </div>
  );
}

interface TimelineRowProps {
  row: TimelineRowData;
  live: boolean;
  active: boolean;
  labels: RowLabels;
}

function ToolContent({ row, text, live, labels }: { row: TimelineRowData; text: string; live: boolean; labels: RowLabels }) {
  const { failed, done } = toolState(row);
  const toolKind = fieldOf(row.event, 'tool_kind');
  return (
    <span className="mr-tl__tool">
      <span className="mr-tl__text mr-ellipsis">{text || labels.toolCall}</span>
      {typeof toolKind === 'string' && toolKind !== '' && <span className="mr-tl__chip">{toolKind}</span>}
      {!done && live && <IxSpinner size="x-small" />}
      {failed && <span className="mr-tl__chip mr-tl__chip--alarm">{labels.toolFailed}</span>}
    </span>
  );
}

function ToolDetails({ row, labels }: { row: TimelineRowData; labels: RowLabels }) {
  const output = row.result ?? (row.event.kind === 'tool_result' ? row.event : undefined);
  return (
    <>
      {hasField(row.event, 'input') && (
        <TimelineDetails label={labels.input}>{stringifyPayload(fieldOf(row.event, 'input'))}</TimelineDetails>
      )}
      {hasField(output, 'output') && (
        <TimelineDetails label={labels.output}>{stringifyPayload(fieldOf(output, 'output'))}</TimelineDetails>
      )}
    </>
  );
}

function blockContent(event: JobEvent, text: string, labels: RowLabels): ReactNode {
  switch (event.kind) {
    case 'agent_message':
      // Parsing Markdown is the costly part of a long timeline: messages far off screen wait until they come near.
      return (
        <NearScreen standIn={<p className="mr-tl__text">{text}</p>}>
          <MarkdownView>{text}</MarkdownView>
        </NearScreen>
      );
    case 'agent_thought':
      return <ThoughtText text={text} labels={labels} />;
    case 'plan':
      return <pre className="mr-tl__plan">{text}</pre>;
    default:
      return <p className="mr-tl__text">{text}</p>;
  }
}

function TimelineRowView({ row, live, active, labels }: TimelineRowProps) {
  const { event } = row;
  const style = rowStyle(row);
  const text = eventText(event, texts);
  const label = kindLabel(event.kind, texts);
  const time = (
    <time className="mr-tl__time" dateTime={event.created_at}>
      {formatClock(event.created_at)}
    </time>
  );
  const tool = isToolKind(event.kind);
  return (
    <li className={`mr-timeline-row mr-tl mr-tl--${style.tone}${style.layout === 'compact' ? ' mr-tl--compact' : ''}`}>
      <div className="mr-tl__rail">
        <span className="mr-timeline-node mr-tl__node" title={label}>
          <span className={`${glyphClass(style.icon)} mr-glyph--12`} />
          {active && <span className="mr-tl__pulse" aria-hidden="true" />}
        </span>
      </div>
      <div className="mr-tl__content">
        {style.layout === 'compact' ? (
          <>
            <div className="mr-tl__line">
              {tool ? <ToolContent row={row} text={text} live={live} labels={labels} /> : <span className="mr-tl__text">{text}</span>}
              {time}
            </div>
            {tool && <ToolDetails row={row} labels={labels} />}
          </>
        ) : (
          <>
            <div className="mr-tl__line">
              <span className="mr-tl__label">{label}</span>
              {time}
            </div>
            <div className="mr-tl__block">{blockContent(event, text, labels)}</div>
          </>
        )}
      </div>
    </li>
  );
}

/** A row renders again only when its own event, its result or its live and active marks change. */
export const TimelineRow = memo(
  TimelineRowView,
  (a, b) =>
    a.row.event === b.row.event &&
    a.row.result === b.row.result &&
    a.live === b.live &&
    a.active === b.active &&
    a.labels === b.labels,
);

/**
 * Rows of the first pass over a long timeline: the end a user sees first (the
 * newest rows of a live job, the oldest of a finished one) is drawn at once,
 * the rest right after that first screen has been painted.
 */
export const FIRST_PASS_ROWS = 150;

export function JobTimeline({ events, live }: { events: readonly JobEvent[]; live: boolean }) {
  const { t } = useTranslation();
  const labels = useRowLabels();
  const rows = useMemo(() => pairToolEvents(events), [events]);
  const sentinel = useRef<HTMLDivElement>(null);
  const count = rows.length;
  const [complete, setComplete] = useState(false);
  const partial = !complete && count > FIRST_PASS_ROWS;

  useEffect(() => {
    if (!partial) return undefined;
    const timer = setTimeout(() => setComplete(true), 0);
    return () => clearTimeout(timer);
  }, [partial]);

  useEffect(() => {
    if (live && count > 0) sentinel.current?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }, [count, live]);

  if (count === 0) return <p className="mr-weak">{t('job.noEvents')}</p>;
  return (
    <div className="mr-timeline-root" aria-live={live ? 'polite' : 'off'}>
      <ol className="mr-timeline">
        {(partial ? (live ? rows.slice(count - FIRST_PASS_ROWS) : rows.slice(0, FIRST_PASS_ROWS)) : rows).map((row) => (
          <TimelineRow key={row.event.id} row={row} live={live} active={live && row === rows[count - 1]} labels={labels} />
        ))}
      </ol>
      <div ref={sentinel} aria-hidden="true" />
    </div>
  );
}
