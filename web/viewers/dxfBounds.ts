// What a drawing may ask of the drawing library before it is read. The library
// trusts the file: it loops to a polyline's declared vertex count whatever the
// file holds, and it flattens nested blocks into plain geometry, so ten levels
// of blocks that each insert the one below ten times cost ten billion copies.
// A few kilobytes can ask for more than any page has. The check below reads the
// file's structure once (group codes only, no geometry) and refuses such a
// drawing before the library starts.

/** The most geometry a drawing may make, counted in groups (code and value) once every block is expanded. */
export const MAX_DXF_GEOMETRY = 20_000_000;
/** Blocks nested deeper than this are refused. */
export const MAX_DXF_BLOCK_DEPTH = 256;

export const DXF_TOO_LARGE = 'The drawing is too large to show.';
export const DXF_FALSE_COUNT = 'The drawing declares more vertices than it holds.';
export const DXF_TOO_SLOW = 'The drawing took too long to read.';

export const REFUSED_NAME = 'DrawingRefused';

/** A drawing refused before or while it is read; its message is the text shown. */
export class DrawingRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = REFUSED_NAME;
  }
}

interface Block {
  /** Groups of the block's own entities. */
  own: number;
  /** Names of the blocks its entities insert, once per insert. */
  inserts: string[];
}

/** Entities that place a block by the name in their group 2. */
const PLACES_BLOCK = new Set(['INSERT', 'DIMENSION']);

/**
 * Throws `DrawingRefused` when the drawing (its text; one byte per character is enough,
 * only group codes and names are read) declares more polyline vertices than it holds,
 * nests blocks deeper than `MAX_DXF_BLOCK_DEPTH`, or makes more geometry than `limit`
 * once nested blocks are expanded as the library expands them.
 */
export function checkDxfBounds(text: string, limit = MAX_DXF_GEOMETRY): void {
  const blocks = new Map<string, Block>();
  const top: Block = { own: 0, inserts: [] };
  let pos = 0;
  const line = (): string | null => {
    if (pos > text.length) return null;
    let end = text.indexOf('\n', pos);
    if (end < 0) end = text.length;
    const value = text.slice(pos, end).trim();
    pos = end + 1;
    return value;
  };

  let section = '';
  let sectionNamePending = false;
  let block: (Block & { name: string }) | null = null;
  let blockHeader = false;
  // The entity being read: its type, its groups, the block it places, its polyline counts.
  let entity: { type: string; groups: number; target: string | null; declared: number; vertices: number } | null = null;

  const endEntity = () => {
    if (!entity) return;
    if (entity.type === 'LWPOLYLINE' && entity.declared > entity.vertices) throw new DrawingRefused(DXF_FALSE_COUNT);
    const owner = block ?? top;
    owner.own += entity.groups;
    if (entity.target !== null) owner.inserts.push(entity.target);
    entity = null;
  };

  for (;;) {
    const codeText = line();
    const value = line();
    if (codeText === null || value === null) break;
    const code = Number(codeText);
    if (code === 0) {
      endEntity();
      blockHeader = false;
      if (value === 'EOF') break;
      if (value === 'SECTION') {
        sectionNamePending = true;
      } else if (value === 'ENDSEC') {
        section = '';
        block = null;
      } else if (section === 'BLOCKS' && value === 'BLOCK') {
        block = { name: '', own: 0, inserts: [] };
        blockHeader = true;
      } else if (section === 'BLOCKS' && value === 'ENDBLK') {
        if (block) blocks.set(block.name, block);
        block = null;
      } else if (section === 'ENTITIES' || (section === 'BLOCKS' && block)) {
        entity = { type: value, groups: 1, target: null, declared: 0, vertices: 0 };
      }
      continue;
    }
    if (sectionNamePending && code === 2) {
      section = value;
      sectionNamePending = false;
      continue;
    }
    if (blockHeader && code === 2 && block && !block.name) {
      block.name = value;
      continue;
    }
    if (!entity) continue;
    entity.groups += 1;
    if (code === 2 && entity.target === null && PLACES_BLOCK.has(entity.type)) entity.target = value;
    else if (entity.type === 'LWPOLYLINE' && code === 90) entity.declared = Number(value) || 0;
    else if (entity.type === 'LWPOLYLINE' && code === 10) entity.vertices += 1;
  }
  endEntity();

  // A block's geometry with every block it inserts expanded in place, as the library
  // builds block definitions. The library skips a block already on the path of blocks
  // being expanded, so a cycle ends there; a size found below such a cut depends on the
  // path and is not remembered. Every step adds the groups of at least one insert, so
  // the walk ends once the limit is passed.
  const expanded = new Map<string, number>();
  const visiting = new Set<string>();
  let cuts = 0;
  const size = (name: string, depth: number): number => {
    const known = expanded.get(name);
    if (known !== undefined) return known;
    const found = blocks.get(name);
    if (!found) return 0;
    if (visiting.has(name)) {
      cuts += 1;
      return 0;
    }
    if (depth > MAX_DXF_BLOCK_DEPTH) throw new DrawingRefused(DXF_TOO_LARGE);
    const cutsBefore = cuts;
    visiting.add(name);
    let total = found.own;
    for (const inner of found.inserts) {
      total += size(inner, depth + 1);
      if (total > limit) throw new DrawingRefused(DXF_TOO_LARGE);
    }
    visiting.delete(name);
    if (cuts === cutsBefore) expanded.set(name, total);
    return total;
  };

  // Every block is built once, used or not; a placement at the top level draws a copy or
  // an instance of a block already counted.
  let total = top.own;
  for (const name of blocks.keys()) total += size(name, 0);
  if (total > limit) throw new DrawingRefused(DXF_TOO_LARGE);
}
