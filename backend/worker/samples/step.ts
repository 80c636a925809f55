// Writes a part as a STEP AP214 file (ISO 10303-21 text) holding one
// manifold solid B-rep per prism: planes and cylinders bounded by lines and
// circles, with a colour per solid. Only what the demo parts need: straight
// extrusions of line and arc profiles.

import type { Loop, Part, Prism, Segment, Vec2 } from './part.ts';

type Vec3 = readonly [number, number, number];

/** Formats a real the way STEP wants it: always with a decimal point. */
function real(x: number): string {
  if (Math.abs(x) < 1e-12) return '0.';
  const text = Number(x.toPrecision(15)).toString();
  if (text.includes('e')) {
    const [m, e] = text.split('e');
    return `${m.includes('.') ? m : m + '.'}E${e}`;
  }
  return text.includes('.') ? text : `${text}.`;
}

/** STEP string literal: apostrophes doubled, anything outside printable ASCII escaped. */
function str(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (ch === "'") out += "''";
    else if (ch === '\\') out += '\\\\';
    else if (code >= 0x20 && code < 0x7f) out += ch;
    else if (code <= 0xffff) out += `\\X2\\${code.toString(16).toUpperCase().padStart(4, '0')}\\X0\\`;
    else out += `\\X4\\${code.toString(16).toUpperCase().padStart(8, '0')}\\X0\\`;
  }
  return `'${out}'`;
}

class EntityWriter {
  private lines: string[] = [];
  private cache = new Map<string, number>();

  /** Adds an entity and answers its reference. Identical geometry entities are shared. */
  add(body: string, share = false): string {
    if (share) {
      const known = this.cache.get(body);
      if (known !== undefined) return `#${known}`;
    }
    const id = this.lines.length + 1;
    this.lines.push(`#${id}=${body};`);
    if (share) this.cache.set(body, id);
    return `#${id}`;
  }

  point(p: Vec3): string {
    return this.add(`CARTESIAN_POINT('',(${p.map(real).join(',')}))`, true);
  }

  direction(d: Vec3): string {
    const len = Math.hypot(d[0], d[1], d[2]);
    return this.add(`DIRECTION('',(${d.map((v) => real(v / len)).join(',')}))`, true);
  }

  placement(origin: Vec3, axis: Vec3, ref: Vec3): string {
    return this.add(
      `AXIS2_PLACEMENT_3D('',${this.point(origin)},${this.direction(axis)},${this.direction(ref)})`,
      true,
    );
  }

  text(): string {
    return this.lines.join('\n');
  }
}

const key = (p: Vec2) => `${p[0].toFixed(6)},${p[1].toFixed(6)}`;

interface Edge {
  ref: string;
}

/** Builds one prism's solid and answers the MANIFOLD_SOLID_BREP reference. */
function writePrism(w: EntityWriter, prism: Prism): string {
  const { z0, z1 } = prism;
  const loops: Loop[] = [prism.outer, ...prism.holes];

  const vertices = new Map<string, string>();
  const vertex = (p: Vec2, z: number) => {
    const k = `${key(p)},${z}`;
    let v = vertices.get(k);
    if (!v) {
      v = w.add(`VERTEX_POINT('',${w.point([p[0], p[1], z])})`);
      vertices.set(k, v);
    }
    return v;
  };

  // Edge along a profile segment at height z, running from `from` to `to`.
  const profileEdge = (s: Segment, z: number): Edge => {
    const v0 = vertex(s.from, z);
    const v1 = vertex(s.to, z);
    let curve: string;
    if (s.kind === 'line') {
      const d: Vec3 = [s.to[0] - s.from[0], s.to[1] - s.from[1], 0];
      const len = Math.hypot(d[0], d[1]);
      curve = w.add(`LINE('',${w.point([s.from[0], s.from[1], z])},${w.add(`VECTOR('',${w.direction(d)},${real(len)})`)})`);
    } else {
      // A circle runs counter-clockwise about its axis: for a clockwise arc
      // the axis points down, so the edge always follows the curve's sense.
      const axis: Vec3 = s.ccw ? [0, 0, 1] : [0, 0, -1];
      curve = w.add(`CIRCLE('',${w.placement([s.center[0], s.center[1], z], axis, [1, 0, 0])},${real(s.radius)})`);
    }
    return { ref: w.add(`EDGE_CURVE('',${v0},${v1},${curve},.T.)`) };
  };

  const verticalEdges = new Map<string, Edge>();
  const verticalEdge = (p: Vec2): Edge => {
    const k = key(p);
    let e = verticalEdges.get(k);
    if (!e) {
      const line = w.add(
        `LINE('',${w.point([p[0], p[1], z0])},${w.add(`VECTOR('',${w.direction([0, 0, 1])},${real(z1 - z0)})`)})`,
      );
      e = { ref: w.add(`EDGE_CURVE('',${vertex(p, z0)},${vertex(p, z1)},${line},.T.)`) };
      verticalEdges.set(k, e);
    }
    return e;
  };

  const oriented = (e: Edge, forward: boolean) => w.add(`ORIENTED_EDGE('',*,*,${e.ref},${forward ? '.T.' : '.F.'})`);
  const loop = (edges: string[]) => w.add(`EDGE_LOOP('',(${edges.join(',')}))`);

  const bottom = loops.map((l) => l.map((s) => profileEdge(s, z0)));
  const top = loops.map((l) => l.map((s) => profileEdge(s, z1)));
  const faces: string[] = [];

  // Top face, normal up: every loop walked as given (material on the left).
  {
    const plane = w.add(`PLANE('',${w.placement([0, 0, z1], [0, 0, 1], [1, 0, 0])})`);
    const bounds = top.map((edges, i) => {
      const l = loop(edges.map((e) => oriented(e, true)));
      return w.add(`${i === 0 ? 'FACE_OUTER_BOUND' : 'FACE_BOUND'}('',${l},.T.)`);
    });
    faces.push(w.add(`ADVANCED_FACE('',(${bounds.join(',')}),${plane},.T.)`));
  }
  // Bottom face, normal down: loops walked backwards.
  {
    const plane = w.add(`PLANE('',${w.placement([0, 0, z0], [0, 0, 1], [1, 0, 0])})`);
    const bounds = bottom.map((edges, i) => {
      const l = loop([...edges].reverse().map((e) => oriented(e, false)));
      return w.add(`${i === 0 ? 'FACE_OUTER_BOUND' : 'FACE_BOUND'}('',${l},.T.)`);
    });
    faces.push(w.add(`ADVANCED_FACE('',(${bounds.join(',')}),${plane},.F.)`));
  }
  // Side faces: the solid lies to the left of each segment, so the outward
  // normal points to its right.
  loops.forEach((l, li) => {
    l.forEach((s, si) => {
      let surface: string;
      let sameSense = true;
      if (s.kind === 'line') {
        const dx = s.to[0] - s.from[0];
        const dy = s.to[1] - s.from[1];
        surface = w.add(`PLANE('',${w.placement([s.from[0], s.from[1], z0], [dy, -dx, 0], [dx, dy, 0])})`);
      } else {
        surface = w.add(
          `CYLINDRICAL_SURFACE('',${w.placement([s.center[0], s.center[1], z0], [0, 0, 1], [1, 0, 0])},${real(s.radius)})`,
        );
        // The cylinder's own normal points away from its axis: outward for a
        // convex (counter-clockwise) arc, inward for a hole.
        sameSense = s.ccw;
      }
      const edges = [
        oriented(bottom[li][si], true),
        oriented(verticalEdge(s.to), true),
        oriented(top[li][si], false),
        oriented(verticalEdge(s.from), false),
      ];
      const bound = w.add(`FACE_OUTER_BOUND('',${loop(edges)},.T.)`);
      faces.push(w.add(`ADVANCED_FACE('',(${bound}),${surface},${sameSense ? '.T.' : '.F.'})`));
    });
  });

  const shell = w.add(`CLOSED_SHELL('',(${faces.join(',')}))`);
  return w.add(`MANIFOLD_SOLID_BREP(${str(prism.name)},${shell})`);
}

export interface StepOptions {
  /** File name written into the header. */
  fileName: string;
  /** Product name. */
  product: string;
  /** Header time stamp (ISO text); fixed in tests. */
  timestamp?: string;
}

/** The part as STEP AP214 text. */
export function writeStep(part: Part, options: StepOptions): string {
  const w = new EntityWriter();
  const appContext = w.add(`APPLICATION_CONTEXT('core data for automotive mechanical design processes')`);
  w.add(`APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,${appContext})`);
  const productContext = w.add(`PRODUCT_CONTEXT('',${appContext},'mechanical')`);
  const definitionContext = w.add(`PRODUCT_DEFINITION_CONTEXT('part definition',${appContext},'design')`);
  const product = w.add(`PRODUCT(${str(options.product)},${str(options.product)},'',(${productContext}))`);
  w.add(`PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(${product}))`);
  const formation = w.add(`PRODUCT_DEFINITION_FORMATION('','',${product})`);
  const definition = w.add(`PRODUCT_DEFINITION('design','',${formation},${definitionContext})`);
  const shape = w.add(`PRODUCT_DEFINITION_SHAPE('','',${definition})`);

  const mm = w.add(`(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))`);
  const rad = w.add(`(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))`);
  const sr = w.add(`(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())`);
  const uncertainty = w.add(
    `UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),${mm},'distance_accuracy_value','confusion accuracy')`,
  );
  const context = w.add(
    `(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((${uncertainty}))` +
      `GLOBAL_UNIT_ASSIGNED_CONTEXT((${mm},${rad},${sr}))REPRESENTATION_CONTEXT('',''))`,
  );

  const origin = w.placement([0, 0, 0], [0, 0, 1], [1, 0, 0]);
  const solids = part.prisms.map((p) => writePrism(w, p));
  const representation = w.add(
    `ADVANCED_BREP_SHAPE_REPRESENTATION(${str(options.product)},(${[origin, ...solids].join(',')}),${context})`,
  );
  w.add(`SHAPE_DEFINITION_REPRESENTATION(${shape},${representation})`);

  // Colours: one surface style per solid.
  const styled = part.prisms.map((p, i) => {
    const colour = w.add(`COLOUR_RGB('',${p.color.map(real).join(',')})`);
    const fillColour = w.add(`FILL_AREA_STYLE_COLOUR('',${colour})`);
    const fill = w.add(`FILL_AREA_STYLE('',(${fillColour}))`);
    const areaFill = w.add(`SURFACE_STYLE_FILL_AREA(${fill})`);
    const side = w.add(`SURFACE_SIDE_STYLE('',(${areaFill}))`);
    const usage = w.add(`SURFACE_STYLE_USAGE(.BOTH.,${side})`);
    const assignment = w.add(`PRESENTATION_STYLE_ASSIGNMENT((${usage}))`);
    return w.add(`STYLED_ITEM('color',(${assignment}),${solids[i]})`);
  });
  w.add(`MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(${styled.join(',')}),${context})`);

  const stamp = options.timestamp ?? new Date().toISOString().replace(/\.\d+Z$/, '');
  return [
    'ISO-10303-21;',
    'HEADER;',
    `FILE_DESCRIPTION((${str(`${options.product} (generated model)`)}),'2;1');`,
    `FILE_NAME(${str(options.fileName)},${str(stamp)},('Corvane worker'),('Tavex Corvane'),'corvane-worker','corvane-worker','');`,
    `FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));`,
    'ENDSEC;',
    'DATA;',
    w.text(),
    'ENDSEC;',
    'END-ISO-10303-21;',
    '',
  ].join('\n');
}
