// Prints the demo worker's STEP model and DXF drawing for one model with
// Chinese notes, as a finished job publishes them, as JSON of base64 texts.
// Run from backend/ with `node --import tsx` (the generators are its sources).
import { buildOutputs, planModels } from '../../../backend/worker/outputs.ts';

const files = await buildOutputs({
  models: planModels(['bracket.dxf']),
  locale: 'zh-CN',
  report: '# Report\n',
  packageName: 'outputs.zip',
  packageExtras: [],
  now: new Date('2026-01-02T03:04:05Z'),
});
const find = (suffix) => Buffer.from(files.find((f) => f.name.endsWith(suffix)).bytes).toString('base64');
process.stdout.write(JSON.stringify({ step: find('.step'), dxf: find('.dxf') }));
