// The files the worker generates must open in the same libraries the client's
// viewers use: STEP in occt-import-js, DXF in dxf-viewer, zip in fflate and
// Info-ZIP.

import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { unzipSync } from 'fflate';
import { beforeAll, describe, expect, it } from 'vitest';
// The drawing library's own parser and scene builder, as its worker runs them.
import DxfParser from 'dxf-viewer/src/parser/DxfParser.js';
import { DxfScene } from 'dxf-viewer/src/DxfScene.js';
import { ParseSpecialChars } from 'dxf-viewer/src/TextRenderer.js';
import { writeDxf, DRAWING_LAYERS, type DrawingTexts } from './dxf.ts';
import { flangePart, flangeParams, partExtents, partVolume } from './part.ts';
import { writeStep } from './step.ts';
import { bytesEntry, writeZipWithin, type StreamedZipEntry } from './zip.ts';

type OcctMesh = {
  color?: number[];
  attributes: { position: { array: number[] } };
  index: { array: number[] };
  brep_faces: Array<{ first: number; last: number }>;
};
type Occt = { ReadStepFile(data: Uint8Array, params: object | null): { success: boolean; meshes: OcctMesh[] } };

let occt: Occt;
beforeAll(async () => {
  const require = createRequire(import.meta.url);
  occt = await (require('occt-import-js') as () => Promise<Occt>)();
});

// The settings the STEP viewer hands the importer.
const IMPORT_SETTINGS = {
  linearUnit: 'millimeter',
  linearDeflectionType: 'bounding_box_ratio',
  linearDeflection: 0.001,
  angularDeflection: 0.5,
};

function bounds(mesh: OcctMesh) {
  const p = mesh.attributes.position.array;
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < p.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      min[k] = Math.min(min[k], p[i + k]);
      max[k] = Math.max(max[k], p[i + k]);
    }
  }
  return { min, max };
}

/** Signed volume of a triangle mesh: positive only when every face points outwards. */
function signedVolume(mesh: OcctMesh): number {
  const p = mesh.attributes.position.array;
  const idx = mesh.index.array;
  let v = 0;
  for (let i = 0; i < idx.length; i += 3) {
    const [a, b, c] = [idx[i] * 3, idx[i + 1] * 3, idx[i + 2] * 3];
    v +=
      p[a] * (p[b + 1] * p[c + 2] - p[b + 2] * p[c + 1]) -
      p[a + 1] * (p[b] * p[c + 2] - p[b + 2] * p[c]) +
      p[a + 2] * (p[b] * p[c + 1] - p[b + 1] * p[c]);
  }
  return v / 6;
}

describe('STEP models', () => {
  it.each(['bracket-a', 'flange-200', "o'brien 法兰", 'x'])('%s imports as two closed solids of the right size', (name) => {
    const part = flangePart(flangeParams(name));
    const text = writeStep(part, { fileName: `${name}.step`, product: name, timestamp: '2025-03-01T08:00:00' });
    expect(/^[\x20-\x7e\n]*$/.test(text)).toBe(true);

    const result = occt.ReadStepFile(new TextEncoder().encode(text), IMPORT_SETTINGS);
    expect(result.success).toBe(true);
    expect(result.meshes).toHaveLength(2);
    const [plate, hub] = result.meshes;
    const p = part.params;

    // Faces: top, bottom, 8 sides of the rounded outline, 2 per hole (5 holes).
    expect(plate.brep_faces).toHaveLength(20);
    expect(hub.brep_faces).toHaveLength(6);

    const pb = bounds(plate);
    expect(pb.min.map((v) => +v.toFixed(3))).toEqual([-p.width / 2, -p.depth / 2, 0]);
    expect(pb.max.map((v) => +v.toFixed(3))).toEqual([p.width / 2, p.depth / 2, p.thickness]);
    const hb = bounds(hub);
    expect(hb.max[2]).toBeCloseTo(partExtents(part)[2], 3);
    expect(hb.min[2]).toBeCloseTo(p.thickness, 3);

    // Outward-facing, watertight shells enclose the part's true volume.
    const volume = signedVolume(plate) + signedVolume(hub);
    expect(Math.abs(volume - partVolume(part)) / partVolume(part)).toBeLessThan(0.005);

    // Each solid carries its own colour.
    expect(plate.color).toBeDefined();
    expect(hub.color).toBeDefined();
    expect(plate.color).not.toEqual(hub.color);
  });
});

const EN_TEXTS: DrawingTexts = {
  title: 'BRACKET-A',
  material: 'Material: S235JR',
  scale: 'Scale 1:1',
  units: 'mm',
  drawnBy: 'Checked',
  date: '2025-03-01',
  holesNote: '4x %%c9 THRU',
  boreNote: '%%c20',
  topView: 'TOP VIEW',
  frontView: 'FRONT VIEW',
};

describe('DXF drawings', () => {
  const part = flangePart(flangeParams('bracket-a'));

  it('parses with layers, geometry and text, and builds a scene', async () => {
    const text = writeDxf(part, EN_TEXTS);
    const dxf = new DxfParser().parseSync(text);

    expect(dxf.header.$ACADVER).toBe('AC1009');
    expect(Object.keys(dxf.tables.layer.layers)).toEqual(DRAWING_LAYERS.map((l) => l.name));
    const types = new Map<string, number>();
    for (const e of dxf.entities) types.set(e.type, (types.get(e.type) ?? 0) + 1);
    expect(types.get('ARC')).toBe(4); // rounded corners
    expect(types.get('CIRCLE')).toBe(6); // 4 bolt holes, bore, hub
    expect(types.get('LINE')).toBeGreaterThan(20);
    expect(types.get('TEXT')).toBeGreaterThan(5);
    const layersUsed = new Set(dxf.entities.map((e: { layer: string }) => e.layer));
    expect([...layersUsed].sort()).toEqual(['CENTER', 'DIMENSIONS', 'HIDDEN', 'NOTES', 'OUTLINE', 'TITLE']);

    // The viewer's scene: geometry in batches, bounds from the drawing.
    const scene = new DxfScene({});
    await scene.Build(dxf, []);
    expect(scene.scene.batches.length).toBeGreaterThan(0);
    expect(scene.scene.bounds.minX).toBeCloseTo(dxf.header.$EXTMIN.x, 6);
    expect(scene.scene.bounds.maxY).toBeCloseTo(dxf.header.$EXTMAX.y, 6);
  });

  it('keeps non-ASCII text as escapes the drawing library decodes', () => {
    const text = writeDxf(part, { ...EN_TEXTS, title: 'BRACKET-A 法兰', units: '毫米 · mm' });
    expect(/^[\x00-\x7f]*$/.test(text)).toBe(true);
    const dxf = new DxfParser().parseSync(text);
    const texts = dxf.entities.filter((e: { type: string }) => e.type === 'TEXT').map((e: { text: string }) => ParseSpecialChars(e.text));
    expect(texts).toContain('BRACKET-A 法兰');
    expect(texts).toContain('毫米 · mm · 2025-03-01');
    expect(texts).toContain('4x ∅9 THRU    ∅20');
  });
});

describe('zip archives', () => {
  it('holds files in folders that fflate and Info-ZIP both read back', async () => {
    const enc = new TextEncoder();
    const entries = [
      { path: 'report.md', bytes: enc.encode('# Report\n') },
      { path: 'models/bracket-a.step', bytes: enc.encode('ISO-10303-21;\n') },
      { path: 'notes/deep/parameters.json', bytes: enc.encode('{"width":120}\n'.repeat(50)) },
      { path: '../escape.txt', bytes: enc.encode('stays inside') },
    ];
    const zip = (await writeZipWithin(entries.map((e) => bytesEntry(e.path, e.bytes)), 1 << 20, new Date('2025-03-01T08:00:00Z')))!;

    const back = unzipSync(zip);
    const files = Object.keys(back).filter((k) => !k.endsWith('/')).sort();
    expect(files).toEqual(['escape.txt', 'models/bracket-a.step', 'notes/deep/parameters.json', 'report.md']);
    expect(new TextDecoder().decode(back['notes/deep/parameters.json'])).toBe('{"width":120}\n'.repeat(50));

    const dir = mkdtempSync(join(tmpdir(), 'corvane-zip-'));
    try {
      writeFileSync(join(dir, 'a.zip'), zip);
      const test = execFileSync('unzip', ['-t', join(dir, 'a.zip')], { encoding: 'utf8' });
      expect(test).toContain('No errors detected');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('writes a later entry of the same path in place of the first, and gives up past its limit', async () => {
    const enc = new TextEncoder();
    const zip = (await writeZipWithin([bytesEntry('a.txt', enc.encode('first')), bytesEntry('b.txt', enc.encode('b')), bytesEntry('./a.txt', enc.encode('second'))], 1 << 20))!;
    const back = unzipSync(zip);
    expect(Object.keys(back)).toEqual(['a.txt', 'b.txt']);
    expect(new TextDecoder().decode(back['a.txt'])).toBe('second');

    // Incompressible content, read chunk by chunk: no more than the first chunks past the limit are read.
    let read = 0;
    const noise: StreamedZipEntry = {
      path: 'noise.bin',
      chunks: async function* () {
        for (let i = 0; i < 64; i++) {
          read += 1;
          yield randomBytes(1 << 16);
        }
      },
    };
    expect(await writeZipWithin([noise], 1 << 18)).toBeNull();
    expect(read).toBeLessThan(8);
  });
});
