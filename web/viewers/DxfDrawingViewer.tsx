// The DXF viewer: a 2D drawing parsed and tessellated in the drawing library's
// worker, with its text encoding and fonts chosen here, a fit button and a
// layer panel.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { IxButton, IxCheckbox } from '@siemens/ix-react';
import { Color } from 'three';
import { DxfViewer, type LayerInfo } from 'dxf-viewer';
import { decodeDxfUnicodeEscapes, detectDxfEncoding, fourDigitEscapeReadings } from './dxfEncoding';
import { pickDxfFonts, viewerClearColor } from './dxfFonts';
import { dxfErrorMessage } from './dxfErrors';
import { DXF_TOO_SLOW } from './dxfBounds';
import { ViewerOverlay, type ViewerPhase } from './ViewerOverlay';
import './viewerIcons';
import './viewers.css';

interface LayerEntry extends LayerInfo {
  visible: boolean;
}

export interface DxfDrawingViewerProps {
  /** The file's bytes; read, never transferred or changed. */
  data: ArrayBuffer;
  id: string;
}

/** The text whose characters choose the fonts: the file decoded as the library will read it. */
function fontText(data: ArrayBuffer, encoding: string): string {
  const decoded = new TextDecoder(encoding).decode(data);
  return decodeDxfUnicodeEscapes(decoded) + fourDigitEscapeReadings(decoded);
}

function startWorker(): Worker {
  return new Worker(new URL('./dxfWorker.ts', import.meta.url), { type: 'module' });
}

/**
 * How long the drawing's worker may read it. The worker refuses drawings that ask for
 * too much before and while it reads them; a drawing that still keeps it busy this long
 * is given up and the worker ended.
 */
export const DXF_LOAD_DEADLINE_MS = 60_000;

export function DxfDrawingViewer({ data, id }: DxfDrawingViewerProps) {
  const { t } = useTranslation();
  const canvasRef = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<DxfViewer | null>(null);
  const [state, setState] = useState<ViewerPhase>({ phase: 'loading' });
  const [layers, setLayers] = useState<LayerEntry[]>([]);
  const [panelOpen, setPanelOpen] = useState(false);

  useEffect(() => {
    const container = canvasRef.current!;
    let closed = false;
    setState({ phase: 'loading' });
    setLayers([]);
    const encoding = detectDxfEncoding(data);
    const fonts = pickDxfFonts(fontText(data, encoding));
    const url = URL.createObjectURL(new Blob([data]));
    const viewer = new DxfViewer(container, {
      autoResize: false,
      canvasWidth: Math.max(1, container.clientWidth),
      canvasHeight: Math.max(1, container.clientHeight),
      clearColor: new Color(viewerClearColor(container)),
      colorCorrection: true,
      fileEncoding: encoding,
    });
    viewerRef.current = viewer;
    const observer = new ResizeObserver(() => {
      const width = Math.floor(container.clientWidth);
      const height = Math.floor(container.clientHeight);
      if (width > 0 && height > 0) viewer.SetSize(width, height);
    });
    observer.observe(container);

    let worker: Worker | null = null;
    let settled = false;
    const settle = () => {
      settled = true;
      clearTimeout(deadline);
      URL.revokeObjectURL(url);
    };
    const deadline = setTimeout(() => {
      if (settled) return;
      // The library's request then never answers; its later result is ignored.
      worker?.terminate();
      settle();
      if (!closed) setState({ phase: 'error', message: DXF_TOO_SLOW });
    }, DXF_LOAD_DEADLINE_MS);
    const workerFactory = () => (worker = startWorker());

    // Load throws at once when the library could make no WebGL renderer: the same error path.
    Promise.resolve()
      .then(() => viewer.Load({ url, fonts, workerFactory }))
      .then(
        () => {
          if (settled) return;
          settle();
          if (closed) return;
          setLayers([...viewer.GetLayers(true)].map((layer) => ({ ...layer, visible: true })));
          setState({ phase: 'ready' });
        },
        (error: unknown) => {
          if (settled) return;
          settle();
          if (!closed) setState({ phase: 'error', message: dxfErrorMessage(error) });
        },
      );

    return () => {
      closed = true;
      if (!settled) settle();
      observer.disconnect();
      const canvas = viewer.GetCanvas();
      const renderer = viewer.GetRenderer();
      viewer.Destroy();
      // Hand the context back now rather than when the canvas is collected: the browser keeps only a few.
      renderer?.forceContextLoss();
      canvas?.remove();
      viewerRef.current = null;
    };
  }, [data]);

  const fit = () => {
    const viewer = viewerRef.current;
    if (state.phase !== 'ready' || !viewer) return;
    const bounds = viewer.GetBounds();
    if (!bounds) return;
    const origin = viewer.GetOrigin();
    viewer.FitView(bounds.minX - origin.x, bounds.maxX - origin.x, bounds.minY - origin.y, bounds.maxY - origin.y);
    // The library redraws on a camera move its controls notice; a change of zoom alone they miss.
    viewer.Render();
  };

  const showLayer = (name: string, visible: boolean) => {
    viewerRef.current?.ShowLayer(name, visible);
    setLayers((list) => list.map((layer) => (layer.name === name ? { ...layer, visible } : layer)));
  };

  return (
    <div className="mr-viewer" id={id}>
      <div className="mr-viewer__toolbar">
        <IxButton id={`${id}-fit`} variant="subtle-tertiary" icon="zoom-selection" onClick={fit}>
          {t('viewer.fit')}
        </IxButton>
        {layers.length > 0 && (
          <IxButton
            id={`${id}-layers`}
            icon="layers"
            variant={panelOpen ? 'subtle-primary' : 'subtle-tertiary'}
            aria-pressed={panelOpen ? 'true' : 'false'}
            onClick={() => setPanelOpen((open) => !open)}
          >
            {t('viewer.layers', { count: layers.length })}
          </IxButton>
        )}
        <span className="mr-viewer__info">{t('viewer.dxfHint')}</span>
      </div>
      <div className="mr-viewer__body">
        <div className="mr-viewer__canvas" ref={canvasRef}>
          <ViewerOverlay state={state} loadingText={t('viewer.loadingDxf')} />
        </div>
        {panelOpen && (
          <ul className="mr-viewer__layers" aria-label={t('viewer.layersTitle')}>
            {layers.map((layer) => (
              <li key={layer.name}>
                <IxCheckbox
                  label={layer.displayName}
                  checked={layer.visible}
                  onCheckedChange={(event) => showLayer(layer.name, event.detail)}
                />
                <span
                  className="mr-viewer__swatch"
                  style={{ background: `#${layer.color.toString(16).padStart(6, '0')}` }}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
