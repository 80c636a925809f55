// The STEP viewer: a 3D model read in its own worker and shown with orbit
// controls, four views, an edge toggle and a line with its size and counts.
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { IxButton, IxIconButton, IxTooltip } from '@siemens/ix-react';
import { Vector3 } from 'three';
import { errorMessage } from '../i18n/format';
import { runStepWorker } from './runStepWorker';
import { assembleStepModel, type StepPart, type ViewName } from './stepModel';
import { closeStepSurface, createStepScene, openStepSurface, type StepScene, type StepSurface } from './stepScene';
import { formatCount, formatStepSize } from './stepInfo';
import { ViewerOverlay } from './ViewerOverlay';
import './viewerIcons';
import './viewers.css';

type Phase =
  | { phase: 'loading' }
  | { phase: 'ready'; size: Vector3; triangles: number; parts: number }
  | { phase: 'error'; message: string };

const VIEW_BUTTONS: ViewName[] = ['front', 'top', 'right'];

export interface StepViewerProps {
  /** The file's bytes; copied for the worker, never changed. */
  data: ArrayBuffer;
  id: string;
}

export function StepViewer({ data, id }: StepViewerProps) {
  const { t } = useTranslation();
  const canvasRef = useRef<HTMLDivElement>(null);
  const sceneRef = useRef<StepScene | null>(null);
  const [state, setState] = useState<Phase>({ phase: 'loading' });
  const [edges, setEdgesState] = useState(true);
  const edgesRef = useRef(edges);
  edgesRef.current = edges;

  // A layout effect, so the view is taken down while its canvas is still in the document:
  // the orbit controls remove their document-wide key listener from the canvas's root
  // node at that moment, and from a detached canvas they would miss it and be kept alive.
  useLayoutEffect(() => {
    const container = canvasRef.current!;
    let closed = false;
    setState({ phase: 'loading' });
    let scene: StepScene | null = null;
    let parts: StepPart[] | null = null;
    const started = performance.now();
    let imported = started;

    const show = () => {
      if (closed || !scene || !parts) return;
      const shown = parts;
      const { model, triangles } = assembleStepModel(shown);
      const box = scene.showModel(model, edgesRef.current);
      // For benchmarks: the import in the worker, then building the model and its first frame.
      performance.measure('step-import', { start: started, end: imported });
      performance.measure('step-first-frame', { start: imported, end: performance.now() });
      // The info line in a task of its own: the page has just handed the model to the GPU.
      setTimeout(() => {
        if (!closed) setState({ phase: 'ready', size: box.getSize(new Vector3()), triangles, parts: shown.length });
      });
    };

    // The 3D view is set up after the task that lays the viewer out, in two tasks of its
    // own: making the WebGL context and setting the renderer up on it both wait on the GPU.
    let surface: StepSurface | null = null;
    let setUp = setTimeout(() => {
      try {
        surface = openStepSurface();
      } catch (error) {
        setState({ phase: 'error', message: errorMessage(error) });
        return;
      }
      setUp = setTimeout(() => {
        try {
          scene = createStepScene(container, surface!);
        } catch (error) {
          closeStepSurface(surface!);
          setState({ phase: 'error', message: errorMessage(error) });
          return;
        }
        sceneRef.current = scene;
        show();
      });
    });
    runStepWorker(data).then(
      (answer) => {
        imported = performance.now();
        parts = answer;
        show();
      },
      (error: unknown) => {
        if (!closed) setState({ phase: 'error', message: errorMessage(error) });
      },
    );
    return () => {
      closed = true;
      clearTimeout(setUp);
      sceneRef.current = null;
      if (scene) scene.dispose();
      else if (surface) closeStepSurface(surface);
    };
  }, [data]);

  const view = (name: ViewName) => sceneRef.current?.setView(name);
  const toggleEdges = () => {
    const next = !edges;
    setEdgesState(next);
    sceneRef.current?.setEdges(next);
  };

  return (
    <div className="mr-viewer" id={id}>
      <div className="mr-viewer__toolbar">
        <IxButton id={`${id}-fit`} variant="subtle-tertiary" icon="zoom-selection" onClick={() => view('iso')}>
          {t('viewer.fit')}
        </IxButton>
        {VIEW_BUTTONS.map((name) => (
          <IxButton key={name} id={`${id}-${name}`} variant="subtle-tertiary" onClick={() => view(name)}>
            {t(`viewer.${name}`)}
          </IxButton>
        ))}
        <IxIconButton
          id={`${id}-edges`}
          icon="shapes"
          variant={edges ? 'subtle-primary' : 'subtle-tertiary'}
          aria-label={t('viewer.edges')}
          aria-pressed={edges ? 'true' : 'false'}
          onClick={toggleEdges}
        />
        <IxTooltip for={`#${id}-edges`}>{t('viewer.edges')}</IxTooltip>
        {state.phase === 'ready' && (
          <span className="mr-viewer__info">
            {t('viewer.stepInfo', {
              size: formatStepSize(state.size),
              parts: state.parts,
              triangles: formatCount(state.triangles),
            })}
          </span>
        )}
      </div>
      <div className="mr-viewer__body">
        <div className="mr-viewer__canvas" ref={canvasRef}>
          <ViewerOverlay state={state} loadingText={t('viewer.loadingStep')} />
        </div>
      </div>
    </div>
  );
}
