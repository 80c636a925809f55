import type { ReactNode } from 'react';
import { IxContentHeader } from '@siemens/ix-react';

export interface PageHeaderProps {
  title: string;
  subtitle?: string;
  actions?: ReactNode;
  headerSlot?: ReactNode;
  hasBackButton?: boolean;
  onBackButtonClick?: () => void;
}

/** The header of every page: title, subtitle, optional back button and actions. */
export function PageHeader({ title, subtitle, actions, headerSlot, hasBackButton = false, onBackButtonClick }: PageHeaderProps) {
  return (
    <IxContentHeader
      className="mr-content-header"
      headerTitle={title}
      headerSubtitle={subtitle}
      hasBackButton={hasBackButton}
      onBackButtonClick={onBackButtonClick}
    >
      {headerSlot != null && (
        <span slot="header" className="mr-content-header__slot">
          {headerSlot}
        </span>
      )}
      {actions}
    </IxContentHeader>
  );
}
