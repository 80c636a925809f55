// The DXF worker: the drawing library's worker side, with a fetch that checks
// the drawing before the library reads it and turns the served WOFF fonts into
// sfnt data before its font parser sees them, and a budget for the geometry the
// library builds.
import { DxfViewer } from 'dxf-viewer';
import { checkedDrawingFetch, limitGeometryMemory } from './dxfGuard';
import { woffFetchShim } from './woff';

self.fetch = woffFetchShim(checkedDrawingFetch(self.fetch.bind(self)));
limitGeometryMemory();
DxfViewer.SetupWorker();
