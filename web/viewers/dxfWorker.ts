// The DXF worker: the drawing library's worker side, with a fetch that turns
// the served WOFF fonts into sfnt data before its font parser sees them.
import { DxfViewer } from 'dxf-viewer';
import { woffFetchShim } from './woff';

self.fetch = woffFetchShim(self.fetch.bind(self));
DxfViewer.SetupWorker();
