// Writes small STEP (AP214) files for tests: axis-aligned boxes as manifold
// solid B-reps of six planar faces, in millimetres.

type Vec = [number, number, number];

const real = (x: number) => (Number.isInteger(x) ? `${x}.` : `${x}`);

/** A STEP file holding one solid box per entry (origin and size), all in one shape representation. */
export function writeBoxes(boxes: Array<{ origin: Vec; size: Vec }>, product = 'box'): string {
  const lines: string[] = [];
  const add = (body: string) => {
    lines.push(`#${lines.length + 1}=${body};`);
    return `#${lines.length}`;
  };
  const point = (p: Vec) => add(`CARTESIAN_POINT('',(${p.map(real).join(',')}))`);
  const direction = (d: Vec) => add(`DIRECTION('',(${d.map(real).join(',')}))`);

  const app = add(`APPLICATION_CONTEXT('automotive design')`);
  add(`APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,${app})`);
  const productContext = add(`PRODUCT_CONTEXT('',${app},'mechanical')`);
  const prod = add(`PRODUCT('${product}','${product}','',(${productContext}))`);
  const formation = add(`PRODUCT_DEFINITION_FORMATION('','',${prod})`);
  const defContext = add(`PRODUCT_DEFINITION_CONTEXT('part definition',${app},'design')`);
  const definition = add(`PRODUCT_DEFINITION('design','',${formation},${defContext})`);
  const shape = add(`PRODUCT_DEFINITION_SHAPE('','',${definition})`);
  const mm = add(`(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))`);
  const rad = add(`(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))`);
  const sr = add(`(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())`);
  const accuracy = add(`UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),${mm},'distance_accuracy_value','')`);
  const context = add(
    `(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((${accuracy}))` +
      `GLOBAL_UNIT_ASSIGNED_CONTEXT((${mm},${rad},${sr}))REPRESENTATION_CONTEXT('',''))`,
  );

  const solids = boxes.map(({ origin, size }) => {
    const corner = (i: number): Vec => [0, 1, 2].map((k) => origin[k] + ((i >> k) & 1) * size[k]) as Vec;
    const vertices = Array.from({ length: 8 }, (_, i) => add(`VERTEX_POINT('',${point(corner(i))})`));
    const edges = new Map<string, string>();
    const edge = (a: number, b: number) => {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      const key = `${lo}-${hi}`;
      if (!edges.has(key)) {
        const p = corner(lo);
        const q = corner(hi);
        const d: Vec = [q[0] - p[0], q[1] - p[1], q[2] - p[2]];
        const length = Math.hypot(...d);
        const vector = add(`VECTOR('',${direction(d.map((v) => v / length) as Vec)},${real(length)})`);
        const line = add(`LINE('',${point(p)},${vector})`);
        edges.set(key, add(`EDGE_CURVE('',${vertices[lo]},${vertices[hi]},${line},.T.)`));
      }
      return add(`ORIENTED_EDGE('',*,*,${edges.get(key)},${a < b ? '.T.' : '.F.'})`);
    };
    // Corner numbers (bit 0 = x, 1 = y, 2 = z), counter-clockwise seen from outside, with the outward normal.
    const faces: Array<[number[], Vec]> = [
      [[0, 2, 3, 1], [0, 0, -1]],
      [[4, 5, 7, 6], [0, 0, 1]],
      [[0, 1, 5, 4], [0, -1, 0]],
      [[2, 6, 7, 3], [0, 1, 0]],
      [[0, 4, 6, 2], [-1, 0, 0]],
      [[1, 3, 7, 5], [1, 0, 0]],
    ];
    const faceRefs = faces.map(([loop, normal]) => {
      const oriented = loop.map((v, i) => edge(v, loop[(i + 1) % 4]));
      const edgeLoop = add(`EDGE_LOOP('',(${oriented.join(',')}))`);
      const bound = add(`FACE_OUTER_BOUND('',${edgeLoop},.T.)`);
      const p = corner(loop[0]);
      const q = corner(loop[1]);
      const d: Vec = [q[0] - p[0], q[1] - p[1], q[2] - p[2]];
      const length = Math.hypot(...d);
      const placement = add(
        `AXIS2_PLACEMENT_3D('',${point(p)},${direction(normal)},${direction(d.map((v) => v / length) as Vec)})`,
      );
      const plane = add(`PLANE('',${placement})`);
      return add(`ADVANCED_FACE('',(${bound}),${plane},.T.)`);
    });
    const shell = add(`CLOSED_SHELL('',(${faceRefs.join(',')}))`);
    return add(`MANIFOLD_SOLID_BREP('',${shell})`);
  });

  const axis = add(`AXIS2_PLACEMENT_3D('',${point([0, 0, 0])},${direction([0, 0, 1])},${direction([1, 0, 0])})`);
  const representation = add(`ADVANCED_BREP_SHAPE_REPRESENTATION('',(${[axis, ...solids].join(',')}),${context})`);
  add(`SHAPE_DEFINITION_REPRESENTATION(${shape},${representation})`);

  return [
    'ISO-10303-21;',
    'HEADER;',
    "FILE_DESCRIPTION((''),'2;1');",
    `FILE_NAME('${product}.step','2026-01-01T00:00:00',(''),(''),'','','');`,
    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));",
    'ENDSEC;',
    'DATA;',
    ...lines,
    'ENDSEC;',
    'END-ISO-10303-21;',
    '',
  ].join('\n');
}
