// The execution timeline of a job: one row per event (a tool call with its
// result folded in), newest last, following a live job to its newest row.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { IxIcon, IxSpinner } from '@siemens/ix-react';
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
import './icons';
import './timeline.css';

/** Coded texts take the payload as placeholder values only (never as translator options). */
const texts: Texts = { t: translateValues, exists: hasText };

/** A thought, folded to three lines when it is long. */
export function ThoughtText({ text }: { text: string }) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const long = isLongThought(text);
  return (
    <>
      <p className={long && !expanded ? 'mr-tl__thought mr-clamp-3' : 'mr-tl__thought'}>{text}</p>
      {long && (
        <button type="button" className="mr-tl__toggle" onClick={() => setExpanded((v) => !v)}>
          {expanded ? t('event.showLess') : t('event.showMore')}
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
        <IxIcon name={open ? 'chevron-down-small' : 'chevron-right-small'} size="16" />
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
}

function ToolContent({ row, text, live }: { row: TimelineRowData; text: string; live: boolean }) {
  const { t } = useTranslation();
  const { failed, done } = toolState(row);
  const toolKind = fieldOf(row.event, 'tool_kind');
  return (
    <span className="mr-tl__tool">
      <span className="mr-tl__text mr-ellipsis">{text || t('event.tool_call')}</span>
      {toolKind != null && toolKind !== '' && <span className="mr-tl__chip">{String(toolKind)}</span>}
      {!done && live && <IxSpinner size="x-small" />}
      {failed && <span className="mr-tl__chip mr-tl__chip--alarm">{t('event.toolFailed')}</span>}
    </span>
  );
}

function ToolDetails({ row }: { row: TimelineRowData }) {
  const { t } = useTranslation();
  const output = row.result ?? (row.event.kind === 'tool_result' ? row.event : undefined);
  return (
    <>
      {hasField(row.event, 'input') && (
        <TimelineDetails label={t('event.input')}>{stringifyPayload(fieldOf(row.event, 'input'))}</TimelineDetails>
      )}
      {hasField(output, 'output') && (
        <TimelineDetails label={t('event.output')}>{stringifyPayload(fieldOf(output, 'output'))}</TimelineDetails>
      )}
    </>
  );
}

function blockContent(event: JobEvent, text: string): ReactNode {
  switch (event.kind) {
    case 'agent_message':
      return <MarkdownView>{text}</MarkdownView>;
    case 'agent_thought':
      return <ThoughtText text={text} />;
    case 'plan':
      return <pre className="mr-tl__plan">{text}</pre>;
    default:
      return <p className="mr-tl__text">{text}</p>;
  }
}

function TimelineRowView({ row, live, active }: TimelineRowProps) {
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
          <IxIcon name={style.icon} size="12" />
          {active && <span className="mr-tl__pulse" aria-hidden="true" />}
        </span>
      </div>
      <div className="mr-tl__content">
        {style.layout === 'compact' ? (
          <>
            <div className="mr-tl__line">
              {tool ? <ToolContent row={row} text={text} live={live} /> : <span className="mr-tl__text">{text}</span>}
              {time}
            </div>
            {tool && <ToolDetails row={row} />}
          </>
        ) : (
          <>
            <div className="mr-tl__line">
              <span className="mr-tl__label">{label}</span>
              {time}
            </div>
            <div className="mr-tl__block">{blockContent(event, text)}</div>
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
    a.row.event === b.row.event && a.row.result === b.row.result && a.live === b.live && a.active === b.active,
);

export function JobTimeline({ events, live }: { events: readonly JobEvent[]; live: boolean }) {
  const { t } = useTranslation();
  const rows = useMemo(() => pairToolEvents(events), [events]);
  const sentinel = useRef<HTMLDivElement>(null);
  const count = rows.length;

  useEffect(() => {
    if (live && count > 0) sentinel.current?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }, [count, live]);

  if (count === 0) return <p className="mr-weak">{t('job.noEvents')}</p>;
  return (
    <div className="mr-timeline-root" aria-live={live ? 'polite' : 'off'}>
      <ol className="mr-timeline">
        {rows.map((row, i) => (
          <TimelineRow key={row.event.id} row={row} live={live} active={live && i === count - 1} />
        ))}
      </ol>
      <div ref={sentinel} aria-hidden="true" />
    </div>
  );
}
