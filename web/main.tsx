// Start-up, in this order. The storage-key migration must come first: module
// bodies run in import order, and later modules read storage as they load.
import './layout/migrateOnLoad';
import './i18n';
import { queryClient } from './data/client';
import './settings/store';
import './styles';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'jotai';
import { QueryClientAtomProvider } from 'jotai-tanstack-query/react';
import { applyTheme, readStoredTheme } from './settings/store';
import { applyWindowChrome, confirmWebUpdate, isDesktop, startupConfirmation } from './desktop';
import { patchIxSelects } from './layout/patchIxSelects';
import { RootBoundary } from './layout/RootBoundary';
import { App } from './layout/App';
import { loadChineseFacesWhereMissing } from './styles/systemFonts';

// Only where the system draws no Chinese. Not awaited: like any face, they show once
// loaded (until then the text shows in a fallback font).
void loadChineseFacesWhereMissing().catch(() => {});
applyWindowChrome();
applyTheme(readStoredTheme());
patchIxSelects();

// Inside the shell, a page whose application rendered confirms the web bundle it runs.
const startup = isDesktop ? startupConfirmation(confirmWebUpdate) : null;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Provider>
      <QueryClientAtomProvider client={queryClient}>
        <RootBoundary startup={startup}>
          <App />
        </RootBoundary>
      </QueryClientAtomProvider>
    </Provider>
  </StrictMode>,
);
