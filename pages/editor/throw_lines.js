// The direction lines on work areas, pathways and patrol lines (where snow is thrown and
// leaves are blown), as pure functions: their kinds, points held near their shape, the
// reference a new line takes, and lines following a reshaped outline through boundary
// coordinates.

const THROW_MARGIN_M = 3.0;
const PILE_KINDS = {
  snow: {key: "snowPiles", color: "#ffd400", layer: "throwing", label: "Throw line", noun: "throw line",
    phrase: "snow is thrown"},
  leaf: {key: "leaf_piles", color: "#ff9f43", layer: "blowing", label: "Blowing line", noun: "blowing line",
    phrase: "leaves are blown"},
};

// The kind of a new line: leaf for the leaf blower, snow for every other head.
function pileKindFor(head) {
  return head === "blower" ? "leaf" : "snow";
}

function pileKindOfKey(key) {
  return Object.keys(PILE_KINDS).find((kind) => PILE_KINDS[kind].key === key) || "snow";
}

// The lines of one kind on a shape (an empty list when it has none).
function linesOf(shape, key) {
  return shape && Array.isArray(shape[key]) ? shape[key].filter((l) => l && Array.isArray(l.range)) : [];
}

// A line point held near its shape: inside a polygon it stays; otherwise one within 3 m of
// the outline stays and a farther one is pulled straight back to 3 m from its nearest point.
function heldNear(p, outline, polygon) {
  if (polygon && outline.length >= 3 && insidePolygon(p, outline)) return {x: p.x, y: p.y};
  const near = outline.length >= 2 ? nearestOnOutline(p, outline, polygon) : null;
  if (!near || near.distance <= THROW_MARGIN_M) return {x: p.x, y: p.y};
  const k = THROW_MARGIN_M / near.distance;
  return {x: near.x + (p.x - near.x) * k, y: near.y + (p.y - near.y) * k};
}

// The ref of a new line of `key` on a shape: the first line of that kind's, else the first
// snow line's, else the first leaf line's, else the shape's own; null when there is none.
function newLineRef(shape, key) {
  for (const k of [key, PILE_KINDS.snow.key, PILE_KINDS.leaf.key]) {
    const first = shape && Array.isArray(shape[k]) ? shape[k].find((l) => l && l.ref !== undefined) : null;
    if (first) return copyOf(first.ref);
  }
  return shape && shape.ref !== undefined ? copyOf(shape.ref) : null;
}

// Boundary coordinates of p on the closed outline: the nearest edge (the first of equally
// near ones), where along it (`t`) and its signed offset, positive to the edge's left.
function boundaryCoordinates(p, outline) {
  const n = outline.length;
  let best = null;
  for (let i = 0; i < n; i += 1) {
    const a = outline[i];
    const b = outline[(i + 1) % n];
    const near = nearestOnSegment(p, a, b);
    if (best && near.distance >= best.distance) continue;
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const length = Math.hypot(dx, dy);
    // The point's own place along the edge's line, not the clamped one: a point beside a
    // corner then comes back where it was while its edge stays put.
    const along = length < 1e-6 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / (length * length);
    const offset = length < 1e-9 ? 0 : (dx * (p.y - a.y) - dy * (p.x - a.x)) / length;
    best = {distance: near.distance, edge: i, t: along, offset};
  }
  return best;
}

function fromBoundary(coordinates, outline) {
  const n = outline.length;
  const a = outline[coordinates.edge];
  const b = outline[(coordinates.edge + 1) % n];
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length = Math.hypot(dx, dy);
  const x = a.x + coordinates.t * dx;
  const y = a.y + coordinates.t * dy;
  if (length < 1e-9) return {x, y};
  return {x: x - (dy / length) * coordinates.offset, y: y + (dx / length) * coordinates.offset};
}

// Every direction-line point of the shape in boundary coordinates against `outline`, for
// lines to follow a change that keeps the point count; null for fewer than 3 points.
function recordLines(shape, outline) {
  if (outline.length < 3) return null;
  const record = {count: outline.length, lines: {}};
  for (const kind of Object.values(PILE_KINDS)) {
    if (!Array.isArray(shape[kind.key])) continue;
    record.lines[kind.key] = shape[kind.key].map((line) => (line && Array.isArray(line.range)
      ? line.range.map((p) => boundaryCoordinates(p, outline))
      : null));
  }
  return record;
}

// The shape's direction lines rebuilt on its changed `outline`; untouched when there is no
// record or the point count changed.
function followLines(shape, outline, record) {
  if (!record || outline.length !== record.count) return;
  for (const key of Object.keys(record.lines)) {
    if (!Array.isArray(shape[key])) continue;
    record.lines[key].forEach((places, i) => {
      const line = shape[key][i];
      if (!places || !line || !Array.isArray(line.range) || line.range.length !== places.length) return;
      line.range = line.range.map((p, k) => {
        const at = fromBoundary(places[k], outline);
        return placedPoint(p, at.x, at.y);
      });
    });
  }
}
