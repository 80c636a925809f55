// The STEP and DXF viewers load on first use, each from its own module, once
// per page life. A module that failed to load (a network blip, a new
// deployment) is asked for afresh on retry rather than answering the
// remembered failure again.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export interface ViewerProps {
  data: ArrayBuffer;
  id: string;
}

type Loader = () => Promise<{ default: ComponentType<ViewerProps> }>;

interface Slot {
  component: LazyExoticComponent<ComponentType<ViewerProps>>;
  failed: boolean;
}

function slot(load: Loader): { current: Slot; reset: () => void } {
  const holder = { current: null as unknown as Slot, reset: () => {} };
  const make = (): Slot => {
    const made: Slot = {
      failed: false,
      component: lazy(() =>
        load().catch((error: unknown) => {
          made.failed = true;
          throw error;
        }),
      ),
    };
    return made;
  };
  holder.current = make();
  holder.reset = () => {
    if (holder.current.failed) holder.current = make();
  };
  return holder;
}

const step = slot(() => import('./StepViewer').then((m) => ({ default: m.StepViewer })));
const dxf = slot(() => import('./DxfDrawingViewer').then((m) => ({ default: m.DxfDrawingViewer })));

export function LazyStepViewer(props: ViewerProps) {
  const Viewer = step.current.component;
  return <Viewer {...props} />;
}

export function LazyDxfDrawingViewer(props: ViewerProps) {
  const Viewer = dxf.current.component;
  return <Viewer {...props} />;
}

/** Lets viewer modules whose load failed load again. */
export function retryFailedViewerModules(): void {
  step.reset();
  dxf.reset();
}
