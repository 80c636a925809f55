// The demo part that the worker "models": a flange made of a base plate with
// rounded corners, four bolt holes and a centre bore, and a round hub on top.
// The STEP model and the DXF drawing are both generated from this one
// description, so the drawing always matches the model.

export type Vec2 = readonly [number, number];

/** One boundary piece of a 2D profile, walked with the material on its left. */
export type Segment =
  | { kind: 'line'; from: Vec2; to: Vec2 }
  | { kind: 'arc'; from: Vec2; to: Vec2; center: Vec2; radius: number; ccw: boolean };

/** A closed boundary: consecutive segments, the last one ending where the first starts. */
export type Loop = Segment[];

/** A solid made by sweeping a profile straight up from `z0` to `z1` (millimetres). */
export interface Prism {
  name: string;
  /** Red, green, blue from 0 to 1. */
  color: readonly [number, number, number];
  outer: Loop;
  holes: Loop[];
  z0: number;
  z1: number;
}

export interface FlangeParams {
  name: string;
  width: number;
  depth: number;
  thickness: number;
  cornerRadius: number;
  boltRadius: number;
  /** Distance of the bolt holes from the centre along x and y. */
  boltOffset: Vec2;
  boreRadius: number;
  hubRadius: number;
  hubHeight: number;
}

export interface Part {
  params: FlangeParams;
  prisms: Prism[];
}

const PLATE_COLOR = [0.62, 0.67, 0.72] as const;
const HUB_COLOR = [0.85, 0.55, 0.2] as const;

function arc(center: Vec2, radius: number, a0: number, a1: number, ccw: boolean): Segment {
  const at = (a: number): Vec2 => [center[0] + radius * Math.cos(a), center[1] + radius * Math.sin(a)];
  return { kind: 'arc', from: at(a0), to: at(a1), center, radius, ccw };
}

/**
 * A full circle as two half arcs (so no edge has to start and end at the same
 * vertex). `ccw` true gives an outer boundary, false a hole.
 */
export function circleLoop(center: Vec2, radius: number, ccw: boolean): Loop {
  return ccw
    ? [arc(center, radius, 0, Math.PI, true), arc(center, radius, Math.PI, 2 * Math.PI, true)]
    : [arc(center, radius, 0, -Math.PI, false), arc(center, radius, -Math.PI, -2 * Math.PI, false)];
}

/** A rectangle centred on the origin with rounded corners, counter-clockwise. */
export function roundedRectLoop(width: number, depth: number, r: number): Loop {
  const x = width / 2;
  const y = depth / 2;
  const h = Math.PI / 2;
  return [
    { kind: 'line', from: [-x + r, -y], to: [x - r, -y] },
    arc([x - r, -y + r], r, -h, 0, true),
    { kind: 'line', from: [x, -y + r], to: [x, y - r] },
    arc([x - r, y - r], r, 0, h, true),
    { kind: 'line', from: [x - r, y], to: [-x + r, y] },
    arc([-x + r, y - r], r, h, 2 * h, true),
    { kind: 'line', from: [-x, y - r], to: [-x, -y + r] },
    arc([-x + r, -y + r], r, 2 * h, 3 * h, true),
  ];
}

/** Bolt hole centres, counter-clockwise from the lower left. */
export function boltCenters(p: FlangeParams): Vec2[] {
  const [bx, by] = p.boltOffset;
  return [[-bx, -by], [bx, -by], [bx, by], [-bx, by]];
}

/** A small, stable number from a text, so that each drawing gets its own part. */
function hash(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

/** Flange dimensions derived from a name: the same name always gives the same part. */
export function flangeParams(name: string): FlangeParams {
  const h = hash(name);
  const width = 100 + (h % 5) * 10; // 100..140
  const depth = 70 + ((h >>> 3) % 4) * 10; // 70..100
  const thickness = 10 + ((h >>> 6) % 3) * 2; // 10..14
  const boltRadius = 4 + ((h >>> 8) % 3) * 0.5; // M8..M10 clearance
  const hubRadius = Math.min(width, depth) * 0.3;
  return {
    name,
    width,
    depth,
    thickness,
    cornerRadius: 8 + ((h >>> 10) % 3) * 2,
    boltRadius,
    boltOffset: [width / 2 - 14, depth / 2 - 14],
    boreRadius: Math.round(hubRadius * 0.55 * 2) / 2,
    hubRadius,
    hubHeight: 20 + ((h >>> 12) % 3) * 5,
  };
}

export function flangePart(params: FlangeParams): Part {
  const plate: Prism = {
    name: `${params.name} plate`,
    color: PLATE_COLOR,
    outer: roundedRectLoop(params.width, params.depth, params.cornerRadius),
    holes: [
      ...boltCenters(params).map((c) => circleLoop(c, params.boltRadius, false)),
      circleLoop([0, 0], params.boreRadius, false),
    ],
    z0: 0,
    z1: params.thickness,
  };
  const hub: Prism = {
    name: `${params.name} hub`,
    color: HUB_COLOR,
    outer: circleLoop([0, 0], params.hubRadius, true),
    holes: [circleLoop([0, 0], params.boreRadius, false)],
    z0: params.thickness,
    z1: params.thickness + params.hubHeight,
  };
  return { params, prisms: [plate, hub] };
}

/** The part's outer size along x, y and z in millimetres. */
export function partExtents(part: Part): [number, number, number] {
  const p = part.params;
  return [p.width, p.depth, p.thickness + p.hubHeight];
}

/** The part's exact volume in mm³ (plate and hub, holes taken out). */
export function partVolume(part: Part): number {
  const p = part.params;
  const plate =
    (p.width * p.depth - (4 - Math.PI) * p.cornerRadius ** 2 - 4 * Math.PI * p.boltRadius ** 2 - Math.PI * p.boreRadius ** 2) *
    p.thickness;
  const hub = Math.PI * (p.hubRadius ** 2 - p.boreRadius ** 2) * p.hubHeight;
  return plate + hub;
}
