import { UpdateNotifier, WindowControls } from '../desktop';
import { AppRoutes } from './AppRoutes';

export function App() {
  return (
    <>
      <AppRoutes />
      <WindowControls />
      <UpdateNotifier />
    </>
  );
}
