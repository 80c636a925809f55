// The files a demo job produces: per part a STEP model and a check drawing,
// a Markdown report, and a zip package holding all of them.

import { writeDxf, type DrawingTexts } from './samples/dxf.ts';
import { flangePart, flangeParams, partExtents, type Part } from './samples/part.ts';
import { writeStep } from './samples/step.ts';
import { bytesEntry, writeZipWithin, type StreamedZipEntry } from './samples/zip.ts';
import { MAX_FILE_BYTES, storageSafeName, stem } from './files.ts';
import type { ReportLocale } from './eligibility.ts';

export interface OutputFile {
  /** Display name; may hold folders separated by `/`. */
  name: string;
  /** The content; null for a file that came out larger than an output may be. */
  bytes: Uint8Array | null;
}

export interface ModelOutput {
  /** Name of the source the part was built from (a drawing, or the job). */
  source: string;
  part: Part;
  stepName: string;
  dxfName: string;
}

const encoder = new TextEncoder();

function drawingTexts(part: Part, locale: ReportLocale, date: string): DrawingTexts {
  const p = part.params;
  const holes = `4x %%c${(2 * p.boltRadius).toFixed(1).replace(/\.0$/, '')}`;
  const bore = `%%c${(2 * p.boreRadius).toFixed(1).replace(/\.0$/, '')}`;
  return locale === 'en'
    ? {
        title: p.name.toUpperCase(),
        material: 'Material: S235JR',
        scale: 'Scale 1:1',
        units: 'mm',
        drawnBy: 'Checked by Corvane worker',
        date,
        holesNote: `${holes} THRU`,
        boreNote: `BORE ${bore} THRU`,
        topView: 'TOP VIEW',
        frontView: 'FRONT VIEW',
      }
    : {
        title: `${p.name.toUpperCase()} 法兰`,
        material: '材料：S235JR',
        scale: '比例 1:1',
        units: '毫米',
        drawnBy: 'Corvane 工作节点校核',
        date,
        holesNote: `${holes} 通孔`,
        boreNote: `中心孔 ${bore} 通孔`,
        topView: '俯视图',
        frontView: '主视图',
      };
}

/** The parts a job builds: one per drawing, or one named after the job. */
export function planModels(sources: string[]): ModelOutput[] {
  const used = new Set<string>();
  return sources.map((source) => {
    let name = storageSafeName(stem(source)).toLowerCase();
    for (let i = 2; used.has(name); i++) name = `${storageSafeName(stem(source)).toLowerCase()}-${i}`;
    used.add(name);
    const part = flangePart(flangeParams(name));
    return { source, part, stepName: `models/${name}.step`, dxfName: `drawings/${name}-check.dxf` };
  });
}

export function formatExtents(part: Part): string {
  return partExtents(part)
    .map((v) => Number(v.toFixed(1)).toString())
    .join(' × ');
}

export interface BuildOutputsInput {
  models: ModelOutput[];
  locale: ReportLocale;
  report: string;
  packageName: string;
  /** Extra files for the package only (e.g. the source drawings), read while the package is written. */
  packageExtras: StreamedZipEntry[];
  now: Date;
}

/**
 * All output files of a job, in the order they are published. The package is
 * written with one extra file in memory at a time, and given up (null) once
 * it grows past the largest output.
 */
export async function buildOutputs(input: BuildOutputsInput): Promise<OutputFile[]> {
  const date = input.now.toISOString().slice(0, 10);
  const files: Array<{ name: string; bytes: Uint8Array }> = [];
  for (const m of input.models) {
    const step = writeStep(m.part, {
      fileName: m.stepName.split('/').pop()!,
      product: m.part.params.name,
      timestamp: input.now.toISOString().replace(/\.\d+Z$/, ''),
    });
    files.push({ name: m.stepName, bytes: encoder.encode(step) });
    files.push({ name: m.dxfName, bytes: encoder.encode(writeDxf(m.part, drawingTexts(m.part, input.locale, date))) });
  }
  const report = encoder.encode(input.report);
  files.push({ name: 'report.md', bytes: report });

  const parameters = input.models.map((m) => ({ source: m.source, ...m.part.params }));
  const zipEntries: StreamedZipEntry[] = [
    bytesEntry('report.md', report),
    ...files.filter((f) => f.name !== 'report.md').map((f) => bytesEntry(f.name, f.bytes)),
    bytesEntry('notes/parameters.json', encoder.encode(`${JSON.stringify(parameters, null, 2)}\n`)),
    ...input.packageExtras,
  ];
  return [...files, { name: input.packageName, bytes: await writeZipWithin(zipEntries, MAX_FILE_BYTES, input.now) }];
}

/** A drawing as a designer would hand it in: the part named after the file, English notes. */
export function sampleDrawing(fileName: string, date = new Date()): Uint8Array {
  const name = storageSafeName(stem(fileName)).toLowerCase();
  const part = flangePart(flangeParams(name));
  return encoder.encode(writeDxf(part, drawingTexts(part, 'en', date.toISOString().slice(0, 10))));
}
