import { lazy, Suspense, useEffect } from 'react';
import { HashRouter, Navigate, Route, Routes } from 'react-router';
import { AppLayout } from './AppLayout';
import { DashboardPage } from '../jobs/DashboardPage';
import { JobsPage } from '../jobs/JobsPage';
import { RoutePlaceholder } from './RoutePlaceholder';
import { prepareListFormatters } from '../i18n/format';

// Pages opened less often load as chunks of their own.
const NewJobPage = lazy(() => import('../newjob/NewJobPage'));
const WorkersPage = lazy(() => import('../workers/WorkersPage'));
// The job page brings the timeline, Markdown, archive and viewer code.
const JobDetailPage = lazy(() => import('../jobs/JobDetailPage'));
const SettingsPage = lazy(() => import('../settings/SettingsPage'));

/** The application's pages, all inside the frame. Redirects replace the history entry. */
export default function SignedInRoutes() {
  // Right after the first page asked for its data, while the answer is on its way.
  useEffect(() => {
    const timer = setTimeout(prepareListFormatters);
    return () => clearTimeout(timer);
  }, []);
  return (
    <HashRouter>
      <Routes>
        <Route element={<AppLayout />}>
          <Route index element={<DashboardPage />} />
          <Route path="dashboard" element={<Navigate to="/" replace />} />
          <Route path="jobs" element={<JobsPage />} />
          <Route path="jobs/new" element={<Suspense fallback={<RoutePlaceholder />}><NewJobPage /></Suspense>} />
          <Route
            path="jobs/:id"
            element={
              <Suspense fallback={<RoutePlaceholder />}>
                <JobDetailPage />
              </Suspense>
            }
          />
          <Route path="workers" element={<Suspense fallback={<RoutePlaceholder />}><WorkersPage /></Suspense>} />
          <Route path="settings" element={<Suspense fallback={<RoutePlaceholder />}><SettingsPage /></Suspense>} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Route>
      </Routes>
    </HashRouter>
  );
}
