// Writes small DXF drawings for tests, among them the hostile ones: a polyline
// that declares far more vertices than it holds, blocks nested so that a few
// kilobytes expand into a hundred million copies, and a hatch of dashes so dense
// that its geometry grows without bound.

const groups = (...items: Array<[number, string | number]>) => items.map(([code, value]) => `${code}\n${value}\n`).join('');

const line = (x1: number, y1: number, x2: number, y2: number) =>
  groups([0, 'LINE'], [8, '0'], [10, x1], [20, y1], [30, 0], [11, x2], [21, y2], [31, 0]);

const insert = (name: string, x: number, y: number) => groups([0, 'INSERT'], [8, '0'], [2, name], [10, x], [20, y], [30, 0]);

const section = (name: string, body: string) => groups([0, 'SECTION'], [2, name]) + body + groups([0, 'ENDSEC']);

const block = (name: string, body: string) =>
  groups([0, 'BLOCK'], [8, '0'], [2, name], [70, 0], [10, 0], [20, 0], [30, 0], [3, name]) + body + groups([0, 'ENDBLK'], [8, '0']);

/** A drawing of its blocks (name → body) and top-level entities. */
export function drawing(entities: string, blocks: Record<string, string> = {}): string {
  const defined = Object.entries(blocks).map(([name, body]) => block(name, body)).join('');
  return (defined ? section('BLOCKS', defined) : '') + section('ENTITIES', entities) + groups([0, 'EOF']);
}

/** A light polyline of the given vertices that declares `declared` of them. */
export function lwpolyline(vertices: Array<[number, number]>, declared = vertices.length): string {
  return (
    groups([0, 'LWPOLYLINE'], [8, '0'], [90, declared], [70, 0]) + vertices.map(([x, y]) => groups([10, x], [20, y])).join('')
  );
}

/** About 150 bytes: a polyline of two vertices that declares a billion. */
export function falseCountDrawing(): string {
  return drawing(lwpolyline([[0, 0], [10, 10]], 1_000_000_000));
}

/**
 * `levels` blocks, each inserting the one below `fanOut` times (the lowest holds one
 * line), and one insert of the top block: fanOut^(levels - 1) lines once expanded.
 */
export function nestedBlocksDrawing(levels = 8, fanOut = 10): string {
  const blocks: Record<string, string> = { L1: line(0, 0, 1, 1) };
  for (let level = 2; level <= levels; level++) {
    blocks[`L${level}`] = Array.from({ length: fanOut }, (_, i) => insert(`L${level - 1}`, i * 2, 0)).join('');
  }
  return drawing(insert(`L${levels}`, 0, 0), blocks);
}

/**
 * About 300 bytes: a square hatched with a pattern of short dashes close together, which
 * the library tessellates into some hundred million segments. Nothing in the file is
 * large: only building its geometry is.
 */
export function hatchFloodDrawing(): string {
  const square = groups([92, 2], [72, 0], [73, 1], [93, 4], [10, 0], [20, 0], [10, 1000], [20, 0], [10, 1000], [20, 1000], [10, 0], [20, 1000], [97, 0]);
  const pattern = groups([53, 0], [43, 0], [44, 0], [45, 0], [46, 0.0501], [79, 2], [49, 0.1], [49, -0.1]);
  return drawing(
    groups([0, 'HATCH'], [8, '0'], [10, 0], [20, 0], [30, 0], [210, 0], [220, 0], [230, 1], [2, 'DENSE'], [70, 0], [71, 0], [91, 1]) +
      square +
      groups([75, 0], [76, 1], [52, 0], [41, 1], [77, 0], [78, 1]) +
      pattern +
      groups([98, 0]),
  );
}

export { insert, line };
