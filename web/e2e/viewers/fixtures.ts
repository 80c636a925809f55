// The files the viewer specs open: the demo worker's own STEP model and DXF
// drawing (its generators, as a finished job publishes them), and small
// drawings written here byte by byte so their encodings are exact.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from '../support/env';

/** The demo worker's outputs for one model, with Chinese notes (its own generators write them). */
export function demoOutputs(): { step: Buffer; dxf: Buffer } {
  const out = execFileSync('node', ['--import', 'tsx', join(import.meta.dirname, 'demo-outputs.mjs')], {
    cwd: join(repoRoot, 'backend'),
    encoding: 'utf8',
  });
  const files = JSON.parse(out) as { step: string; dxf: string };
  return { step: Buffer.from(files.step, 'base64'), dxf: Buffer.from(files.dxf, 'base64') };
}

const ascii = (text: string) => Buffer.from(text, 'latin1');

function pairs(...items: Array<[number, string | number]>): string {
  return items.map(([code, value]) => `${code}\n${value}\n`).join('');
}

function line(layer: string, x1: number, y1: number, x2: number, y2: number): string {
  return pairs([0, 'LINE'], [8, layer], [10, x1], [20, y1], [30, 0], [11, x2], [21, y2], [31, 0]);
}

/**
 * An R2004 drawing in GBK: two layers of lines (Walls in red, Doors in green)
 * and the text 中文 written in GBK bytes on layer Notes.
 */
export function gbkDrawing(): Buffer {
  const layer = (name: string, color: number) => pairs([0, 'LAYER'], [2, name], [70, 0], [62, color], [6, 'CONTINUOUS']);
  const head = ascii(
    pairs([0, 'SECTION'], [2, 'HEADER'], [9, '$ACADVER'], [1, 'AC1018'], [9, '$DWGCODEPAGE'], [3, 'ANSI_936'], [0, 'ENDSEC']) +
      pairs([0, 'SECTION'], [2, 'TABLES'], [0, 'TABLE'], [2, 'LAYER'], [70, 3]) +
      layer('Walls', 1) +
      layer('Doors', 3) +
      layer('Notes', 7) +
      pairs([0, 'ENDTAB'], [0, 'ENDSEC'], [0, 'SECTION'], [2, 'ENTITIES']) +
      // Walls: a thick frame of parallel lines on the left; Doors: on the right.
      Array.from({ length: 12 }, (_, i) => line('Walls', 0, i, 40, i)).join('') +
      Array.from({ length: 12 }, (_, i) => line('Doors', 60, i, 100, i)).join('') +
      pairs([0, 'TEXT'], [8, 'Notes'], [10, 30], [20, 20], [30, 0], [40, 12]) +
      '1\n',
  );
  const chinese = Buffer.from([0xd6, 0xd0, 0xce, 0xc4]); // 中文 in GBK
  const tail = ascii('\n' + pairs([0, 'ENDSEC'], [0, 'EOF']));
  return Buffer.concat([head, chinese, tail]);
}

export const corruptStep = (): Buffer => ascii('ISO-10303-21;\nthis is not a model\n');
export const corruptDxf = (): Buffer => Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) & 0xff));

export { falseCountDrawing, hatchFloodDrawing, nestedBlocksDrawing } from '../../viewers/testing/drawings';
