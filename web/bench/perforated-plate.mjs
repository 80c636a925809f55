// Prints a STEP model of m × m plates side by side, each with k × k round holes
// (m and k from the arguments), written by the demo worker's STEP writer: a large
// model for the viewer benchmark. Run from backend/ with `node --import tsx`.
import { circleLoop, roundedRectLoop } from '../../backend/worker/samples/part.ts';
import { writeStep } from '../../backend/worker/samples/step.ts';

const m = Number(process.argv[2] ?? 4);
const k = Number(process.argv[3] ?? 11);
const pitch = 10;
const side = k * pitch + 10;
const prisms = [];
for (let a = 0; a < m; a++) {
  for (let b = 0; b < m; b++) {
    const [cx, cy] = [a * (side + 5), b * (side + 5)];
    const outer = roundedRectLoop(side, side, 5).map((s) => shift(s, cx, cy));
    const holes = [];
    for (let i = 0; i < k; i++) {
      for (let j = 0; j < k; j++) {
        holes.push(circleLoop([cx + (i + 0.5) * pitch - (k * pitch) / 2, cy + (j + 0.5) * pitch - (k * pitch) / 2], 3, false));
      }
    }
    prisms.push({ name: `plate ${a}-${b}`, color: [0.62, 0.67, 0.72], outer, holes, z0: 0, z1: 8 });
  }
}

function shift(segment, dx, dy) {
  const move = (p) => [p[0] + dx, p[1] + dy];
  return segment.kind === 'arc'
    ? { ...segment, from: move(segment.from), to: move(segment.to), center: move(segment.center) }
    : { ...segment, from: move(segment.from), to: move(segment.to) };
}

process.stdout.write(writeStep({ params: { name: 'plates' }, prisms }, { fileName: 'plates.step', product: 'plates', timestamp: '2026-01-01T00:00:00' }));
