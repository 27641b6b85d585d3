// A zone's size and its growing and shrinking by a fixed step, as pure functions: the
// readout of area and bounding box in the owner's units, and the outline offset so that the
// boundary moves the same distance everywhere.

const INCH_M = 0.0254;
const CM_M = 0.01;
const SMALLEST_ZONE_M2 = 0.05;

function resizeStep(metric) {
  return metric ? {metres: CM_M, text: "1 cm", grow: "+ 1 cm", shrink: "− 1 cm"}
    : {metres: INCH_M, text: "1 inch", grow: "+ 1″", shrink: "− 1″"};
}

// "<area>  ·  <width> × <height>", or "" for fewer than 3 points.
function zoneReadout(points, metric) {
  if (points.length < 3) return "";
  const box = extentOf([{range: points}]);
  const area = Math.abs(signedArea(points));
  const width = box.x1 - box.x0;
  const height = box.y1 - box.y0;
  if (metric) {
    const areaText = area < 10 ? fixedText(area, 1) : groupedText(area, 0);
    return areaText + " m²  ·  " + fixedText(width, 1) + " m × " + fixedText(height, 1) + " m";
  }
  return groupedText(area * 10.7639, 0) + " ft²  ·  " + fixedText(width * 3.28084, 1) + " ft × " +
    fixedText(height * 3.28084, 1) + " ft";
}

// The outline with every edge moved outwards by d metres (inwards for a negative d) along its
// own perpendicular; each point where the moved edges before and after it meet, or the moved
// start of the edge after it where the two are parallel. The point count stays.
function offsetPolygon(points, d) {
  const n = points.length;
  if (n < 3) return points.map((p) => ({...p}));
  const outward = signedArea(points) > 0 ? -1 : 1;  // right of the edge for a counter-clockwise ring
  const moved = [];
  for (let i = 0; i < n; i += 1) {
    const a = points[i];
    const b = points[(i + 1) % n];
    const length = Math.hypot(b.x - a.x, b.y - a.y) || 1;
    const nx = (outward * -(b.y - a.y)) / length;
    const ny = (outward * (b.x - a.x)) / length;
    moved.push({a: {x: a.x + nx * d, y: a.y + ny * d}, b: {x: b.x + nx * d, y: b.y + ny * d}});
  }
  return points.map((p, i) => {
    const before = moved[(i + n - 1) % n];
    const after = moved[i];
    const r = {x: before.b.x - before.a.x, y: before.b.y - before.a.y};
    const s = {x: after.b.x - after.a.x, y: after.b.y - after.a.y};
    const det = r.x * s.y - r.y * s.x;
    if (Math.abs(det) < 1e-9) return placedPoint(p, after.a.x, after.a.y);
    const t = ((after.a.x - before.a.x) * s.y - (after.a.y - before.a.y) * s.x) / det;
    return placedPoint(p, before.a.x + t * r.x, before.a.y + t * r.y);
  });
}

// The outline grown (or shrunk) by one step: {points} or {refused} when a shrink would leave
// fewer than 3 points, 0.05 m² or less, or an outline turned inside out.
function resizedOutline(points, metres, grow) {
  const result = offsetPolygon(points, grow ? metres : -metres);
  if (grow) return {points: result};
  const before = signedArea(points);
  const after = signedArea(result);
  if (result.length < 3 || Math.abs(after) <= SMALLEST_ZONE_M2 || Math.sign(after) !== Math.sign(before)) {
    return {refused: "That is as small as this zone can go without collapsing."};
  }
  return {points: result};
}
