import { useTranslation } from 'react-i18next';

/** Stands in for a page that is not built yet. */
export function RoutePlaceholder() {
  const { t } = useTranslation();
  return (
    <div className="mr-page">
      <p className="mr-muted">{t('common.loading')}</p>
    </div>
  );
}
