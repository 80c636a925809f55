// Temporary stand-ins for the frame and the first pages until they land.
import { useAtomValue } from 'jotai';
import { Outlet } from 'react-router';
import { IxButton } from '@siemens/ix-react';
import { signOut } from '../session/auth';
import { userAtom } from '../session/atoms';

export function AppLayout() {
  const user = useAtomValue(userAtom);
  const signOutMutation = useAtomValue(signOut);
  return (
    <div className="mr-content">
      <div className="mr-row" style={{ padding: '1rem 2rem' }}>
        <span id="header-user">{user?.email}</span>
        <IxButton id="header-logout-item" variant="secondary" onClick={() => signOutMutation.mutate()}>
          Sign out
        </IxButton>
      </div>
      <Outlet />
    </div>
  );
}

export function DashboardPage() {
  return <div className="mr-page" id="dashboard-page" />;
}

export function JobsPage() {
  return <div className="mr-page" id="jobs-page" />;
}
