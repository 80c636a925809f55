// A test-only page that opens the STEP and DXF viewers on files it is told to
// fetch, loading each viewer module on first use as the job page does.
// window.openViewer(kind, url) shows one viewer (replacing the one shown);
// window.closeViewer() closes it.
import '../../i18n';
import '../../styles';
import { lazy, StrictMode, Suspense, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { i18n } from '../../i18n';

const StepViewer = lazy(() => import('../../viewers/StepViewer').then((m) => ({ default: m.StepViewer })));
const DxfDrawingViewer = lazy(() =>
  import('../../viewers/DxfDrawingViewer').then((m) => ({ default: m.DxfDrawingViewer })),
);

type Shown = { kind: 'step' | 'dxf'; data: ArrayBuffer; serial: number } | null;

let show: (next: Shown) => void = () => {};
let serial = 0;

window.openViewer = async (kind, url) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  show({ kind, data: await response.arrayBuffer(), serial: ++serial });
};
window.closeViewer = () => show(null);

function Harness() {
  const [shown, setShown] = useState<Shown>(null);
  useEffect(() => {
    show = setShown;
  }, []);
  if (!shown) return <p id="harness-idle">idle</p>;
  const id = `viewer-${shown.serial}`;
  return (
    <div className="mr-page" style={{ padding: '1rem' }}>
      <Suspense fallback={<p>starting</p>}>
        {shown.kind === 'step' ? (
          <StepViewer key={id} id={id} data={shown.data} />
        ) : (
          <DxfDrawingViewer key={id} id={id} data={shown.data} />
        )}
      </Suspense>
    </div>
  );
}

void i18n.changeLanguage(new URLSearchParams(location.search).get('lang') ?? 'en');
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
