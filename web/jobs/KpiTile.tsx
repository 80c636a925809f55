import { IxIcon } from '@siemens/ix-react';
import '../layout/icons';

export type KpiTone = 'primary' | 'success' | 'alarm' | 'neutral';

export interface KpiTileProps {
  id: string;
  label: string;
  /** A count, or a dash while it is not known. */
  value: number | string;
  total?: number;
  caption: string;
  icon: string;
  tone: KpiTone;
  onClick: () => void;
}

/** A key figure as a button that opens the matching list. */
export function KpiTile({ id, label, value, total, caption, icon, tone, onClick }: KpiTileProps) {
  return (
    <button type="button" id={id} className={`mr-kpi mr-kpi--${tone}`} onClick={onClick}>
      <span className="mr-kpi__head">
        <span className="mr-kpi__label">{label}</span>
        <IxIcon name={icon} size="16" className="mr-kpi__icon" />
      </span>
      <span className="mr-kpi__value mr-num">
        {value}
        {total !== undefined && (
          <>
            {' / '}
            <span className="mr-kpi__total">{total}</span>
          </>
        )}
      </span>
      <span className="mr-kpi__caption">{caption}</span>
    </button>
  );
}
