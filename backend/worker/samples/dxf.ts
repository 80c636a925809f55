// Writes a part as a two-view engineering drawing in DXF R12 (ASCII): the
// top view and the front view with hidden and centre lines, simple
// dimensions, notes and a title block, on named layers with colours and
// line types. Text outside ASCII is written as \U+XXXX escapes, so the file
// itself stays plain ASCII whatever the language of its notes.

import { boltCenters, type Part, type Segment } from './part.ts';

interface LayerDef {
  name: string;
  /** AutoCAD colour index. */
  color: number;
  linetype: string;
}

export const DRAWING_LAYERS: readonly LayerDef[] = [
  { name: '0', color: 7, linetype: 'CONTINUOUS' },
  { name: 'OUTLINE', color: 7, linetype: 'CONTINUOUS' },
  { name: 'HIDDEN', color: 8, linetype: 'DASHED' },
  { name: 'CENTER', color: 1, linetype: 'CENTER' },
  { name: 'DIMENSIONS', color: 3, linetype: 'CONTINUOUS' },
  { name: 'NOTES', color: 2, linetype: 'CONTINUOUS' },
  { name: 'TITLE', color: 5, linetype: 'CONTINUOUS' },
];

export interface DrawingTexts {
  title: string;
  material: string;
  scale: string;
  units: string;
  drawnBy: string;
  date: string;
  /** Note on the bolt holes, e.g. "4x %%c9 THRU". */
  holesNote: string;
  boreNote: string;
  topView: string;
  frontView: string;
}

/** Escapes text for a DXF string value: non-ASCII as \U+XXXX, no line breaks. */
export function dxfText(text: string): string {
  let out = '';
  for (const ch of text.replace(/[\r\n]+/g, ' ')) {
    const code = ch.codePointAt(0)!;
    if (code >= 0x20 && code < 0x7f) out += ch;
    else if (code <= 0xffff) out += `\\U+${code.toString(16).toUpperCase().padStart(4, '0')}`;
    else out += '?';
  }
  return out;
}

function num(x: number): string {
  const r = Math.round(x * 1e6) / 1e6;
  const text = (Object.is(r, -0) ? 0 : r).toString();
  return text.includes('.') ? text : `${text}.0`;
}

class DxfWriter {
  private out: string[] = [];
  private minX = Infinity;
  private minY = Infinity;
  private maxX = -Infinity;
  private maxY = -Infinity;

  pair(code: number, value: string | number) {
    this.out.push(String(code), typeof value === 'number' ? num(value) : value);
  }

  private grow(x: number, y: number) {
    this.minX = Math.min(this.minX, x);
    this.minY = Math.min(this.minY, y);
    this.maxX = Math.max(this.maxX, x);
    this.maxY = Math.max(this.maxY, y);
  }

  bounds() {
    return { minX: this.minX, minY: this.minY, maxX: this.maxX, maxY: this.maxY };
  }

  line(layer: string, x1: number, y1: number, x2: number, y2: number) {
    this.pair(0, 'LINE');
    this.pair(8, layer);
    this.pair(10, x1);
    this.pair(20, y1);
    this.pair(30, 0);
    this.pair(11, x2);
    this.pair(21, y2);
    this.pair(31, 0);
    this.grow(x1, y1);
    this.grow(x2, y2);
  }

  rect(layer: string, x1: number, y1: number, x2: number, y2: number) {
    this.line(layer, x1, y1, x2, y1);
    this.line(layer, x2, y1, x2, y2);
    this.line(layer, x2, y2, x1, y2);
    this.line(layer, x1, y2, x1, y1);
  }

  circle(layer: string, cx: number, cy: number, r: number) {
    this.pair(0, 'CIRCLE');
    this.pair(8, layer);
    this.pair(10, cx);
    this.pair(20, cy);
    this.pair(30, 0);
    this.pair(40, r);
    this.grow(cx - r, cy - r);
    this.grow(cx + r, cy + r);
  }

  /** Arc from `startDeg` counter-clockwise to `endDeg`. */
  arc(layer: string, cx: number, cy: number, r: number, startDeg: number, endDeg: number) {
    this.pair(0, 'ARC');
    this.pair(8, layer);
    this.pair(10, cx);
    this.pair(20, cy);
    this.pair(30, 0);
    this.pair(40, r);
    this.pair(50, startDeg);
    this.pair(51, endDeg);
    this.grow(cx - r, cy - r);
    this.grow(cx + r, cy + r);
  }

  text(layer: string, x: number, y: number, height: number, value: string, align: 'left' | 'center' = 'left') {
    this.pair(0, 'TEXT');
    this.pair(8, layer);
    this.pair(10, x);
    this.pair(20, y);
    this.pair(30, 0);
    this.pair(40, height);
    this.pair(1, dxfText(value));
    if (align === 'center') {
      this.pair(72, 1);
      this.pair(11, x);
      this.pair(21, y);
      this.pair(31, 0);
    }
    this.grow(x, y);
  }

  lines() {
    return this.out;
  }
}

function angleDeg(center: readonly [number, number], p: readonly [number, number]): number {
  const a = (Math.atan2(p[1] - center[1], p[0] - center[0]) * 180) / Math.PI;
  return a < 0 ? a + 360 : a;
}

function segment(w: DxfWriter, layer: string, s: Segment, dx: number, dy: number) {
  if (s.kind === 'line') {
    w.line(layer, s.from[0] + dx, s.from[1] + dy, s.to[0] + dx, s.to[1] + dy);
  } else {
    // DXF arcs always run counter-clockwise.
    const [a, b] = s.ccw ? [s.from, s.to] : [s.to, s.from];
    w.arc(layer, s.center[0] + dx, s.center[1] + dy, s.radius, angleDeg(s.center, a), angleDeg(s.center, b));
  }
}

/** A horizontal dimension below (or above, for negative `offset`) the points. */
function hDimension(w: DxfWriter, x1: number, x2: number, y: number, offset: number, label: string) {
  const yd = y - offset;
  const ext = Math.sign(offset) * 2;
  w.line('DIMENSIONS', x1, y - Math.sign(offset) * 1, x1, yd - ext);
  w.line('DIMENSIONS', x2, y - Math.sign(offset) * 1, x2, yd - ext);
  w.line('DIMENSIONS', x1, yd, x2, yd);
  arrow(w, x1, yd, 1, 0);
  arrow(w, x2, yd, -1, 0);
  w.text('DIMENSIONS', (x1 + x2) / 2, yd + 1.5, 3.5, label, 'center');
}

/** A vertical dimension to the right of the points. */
function vDimension(w: DxfWriter, y1: number, y2: number, x: number, offset: number, label: string) {
  const xd = x + offset;
  w.line('DIMENSIONS', x + 1, y1, xd + 2, y1);
  w.line('DIMENSIONS', x + 1, y2, xd + 2, y2);
  w.line('DIMENSIONS', xd, y1, xd, y2);
  arrow(w, xd, y1, 0, 1);
  arrow(w, xd, y2, 0, -1);
  w.text('DIMENSIONS', xd + 2, (y1 + y2) / 2 - 1.75, 3.5, label);
}

/** A small open arrow head at (x, y) pointing along (ux, uy). */
function arrow(w: DxfWriter, x: number, y: number, ux: number, uy: number) {
  const len = 3;
  const half = 1;
  // Perpendicular to the direction.
  const px = -uy;
  const py = ux;
  w.line('DIMENSIONS', x, y, x + ux * len + px * half, y + uy * len + py * half);
  w.line('DIMENSIONS', x, y, x + ux * len - px * half, y + uy * len - py * half);
}

/** The drawing as DXF R12 text. */
export function writeDxf(part: Part, texts: DrawingTexts): string {
  const p = part.params;
  const w = new DxfWriter();
  const plate = part.prisms[0];
  const height = p.thickness + p.hubHeight;

  // Top view, centred on the origin.
  for (const s of plate.outer) segment(w, 'OUTLINE', s, 0, 0);
  for (const c of boltCenters(p)) {
    w.circle('OUTLINE', c[0], c[1], p.boltRadius);
    w.line('CENTER', c[0] - p.boltRadius - 3, c[1], c[0] + p.boltRadius + 3, c[1]);
    w.line('CENTER', c[0], c[1] - p.boltRadius - 3, c[0], c[1] + p.boltRadius + 3);
  }
  w.circle('OUTLINE', 0, 0, p.hubRadius);
  w.circle('OUTLINE', 0, 0, p.boreRadius);
  w.line('CENTER', -p.width / 2 - 5, 0, p.width / 2 + 5, 0);
  w.line('CENTER', 0, -p.depth / 2 - 5, 0, p.depth / 2 + 5);
  w.text('NOTES', -p.width / 2, p.depth / 2 + 6, 3.5, texts.topView);

  // Front view below it: x stays, the part's z becomes the drawing's y.
  const base = -p.depth / 2 - 30 - height;
  w.rect('OUTLINE', -p.width / 2, base, p.width / 2, base + p.thickness);
  w.line('OUTLINE', -p.hubRadius, base + p.thickness, -p.hubRadius, base + height);
  w.line('OUTLINE', p.hubRadius, base + p.thickness, p.hubRadius, base + height);
  w.line('OUTLINE', -p.hubRadius, base + height, p.hubRadius, base + height);
  for (const x of [-p.boltOffset[0], p.boltOffset[0]]) {
    w.line('HIDDEN', x - p.boltRadius, base, x - p.boltRadius, base + p.thickness);
    w.line('HIDDEN', x + p.boltRadius, base, x + p.boltRadius, base + p.thickness);
    w.line('CENTER', x, base - 3, x, base + p.thickness + 3);
  }
  w.line('HIDDEN', -p.boreRadius, base, -p.boreRadius, base + height);
  w.line('HIDDEN', p.boreRadius, base, p.boreRadius, base + height);
  w.line('CENTER', 0, base - 5, 0, base + height + 5);
  w.text('NOTES', -p.width / 2, base + height + 6, 3.5, texts.frontView);

  // Dimensions.
  hDimension(w, -p.width / 2, p.width / 2, base, 12, `${num(p.width).replace(/\.0$/, '')}`);
  hDimension(w, -p.hubRadius, p.hubRadius, base + height, -8, `%%c${(2 * p.hubRadius).toFixed(1).replace(/\.0$/, '')}`);
  vDimension(w, -p.depth / 2, p.depth / 2, p.width / 2, 12, `${p.depth}`);
  vDimension(w, base, base + p.thickness, p.width / 2, 12, `${p.thickness}`);
  vDimension(w, base, base + height, p.width / 2, 26, `${height}`);
  w.text('NOTES', -p.width / 2, -p.depth / 2 - 10, 3.5, `${texts.holesNote}    ${texts.boreNote}`);

  // Frame and title block.
  const content = w.bounds();
  const fx1 = content.minX - 15;
  const fx2 = Math.max(content.maxX + 15, fx1 + 190);
  const fy2 = content.maxY + 15;
  const tbHeight = 36;
  const fy1 = content.minY - 15 - tbHeight;
  w.rect('TITLE', fx1, fy1, fx2, fy2);
  const tx = fx2 - 120;
  w.rect('TITLE', tx, fy1, fx2, fy1 + tbHeight);
  w.line('TITLE', tx, fy1 + 24, fx2, fy1 + 24);
  w.line('TITLE', tx, fy1 + 12, fx2, fy1 + 12);
  w.line('TITLE', tx + 60, fy1, tx + 60, fy1 + 24);
  w.text('TITLE', tx + 3, fy1 + 27.5, 5, texts.title);
  w.text('TITLE', tx + 3, fy1 + 16, 3, texts.material);
  w.text('TITLE', tx + 63, fy1 + 16, 3, texts.scale);
  w.text('TITLE', tx + 3, fy1 + 4, 3, texts.drawnBy);
  w.text('TITLE', tx + 63, fy1 + 4, 3, `${texts.units} · ${texts.date}`);

  const b = w.bounds();
  // The sections before the entities, written once the extents are known.
  const head = new DxfWriter();
  const h = (code: number, value: string | number) => head.pair(code, value);

  h(0, 'SECTION');
  h(2, 'HEADER');
  h(9, '$ACADVER');
  h(1, 'AC1009');
  h(9, '$INSBASE');
  h(10, 0);
  h(20, 0);
  h(30, 0);
  h(9, '$EXTMIN');
  h(10, b.minX);
  h(20, b.minY);
  h(30, 0);
  h(9, '$EXTMAX');
  h(10, b.maxX);
  h(20, b.maxY);
  h(30, 0);
  h(9, '$LIMMIN');
  h(10, b.minX);
  h(20, b.minY);
  h(9, '$LIMMAX');
  h(10, b.maxX);
  h(20, b.maxY);
  h(9, '$LTSCALE');
  h(40, 1);
  h(0, 'ENDSEC');

  h(0, 'SECTION');
  h(2, 'TABLES');
  const linetypes: Array<[string, string, number[]]> = [
    ['CONTINUOUS', 'Solid line', []],
    ['DASHED', '__ __ __ __', [6, -3]],
    ['CENTER', '____ _ ____ _', [12, -3, 2, -3]],
  ];
  h(0, 'TABLE');
  h(2, 'LTYPE');
  h(70, String(linetypes.length));
  for (const [name, description, pattern] of linetypes) {
    h(0, 'LTYPE');
    h(2, name);
    h(70, '0');
    h(3, description);
    h(72, '65');
    h(73, String(pattern.length));
    h(40, pattern.reduce((sum, v) => sum + Math.abs(v), 0));
    for (const v of pattern) h(49, v);
  }
  h(0, 'ENDTAB');
  h(0, 'TABLE');
  h(2, 'LAYER');
  h(70, String(DRAWING_LAYERS.length));
  for (const layer of DRAWING_LAYERS) {
    h(0, 'LAYER');
    h(2, layer.name);
    h(70, '0');
    h(62, String(layer.color));
    h(6, layer.linetype);
  }
  h(0, 'ENDTAB');
  h(0, 'TABLE');
  h(2, 'STYLE');
  h(70, '1');
  h(0, 'STYLE');
  h(2, 'STANDARD');
  h(70, '0');
  h(40, 0);
  h(41, 1);
  h(50, 0);
  h(71, '0');
  h(42, 3.5);
  h(3, 'txt');
  h(4, '');
  h(0, 'ENDTAB');
  h(0, 'ENDSEC');
  h(0, 'SECTION');
  h(2, 'BLOCKS');
  h(0, 'ENDSEC');
  h(0, 'SECTION');
  h(2, 'ENTITIES');

  const tail = ['0', 'ENDSEC', '0', 'EOF'];
  return [...head.lines(), ...w.lines(), ...tail].join('\r\n') + '\r\n';
}
