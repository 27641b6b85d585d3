// Cutting a zone in two along a line, as pure functions: where the clicks snap, where the
// infinite line through them crosses the outline, whether the cut makes two clean halves,
// the halves themselves, and the two zones with their names and lineage.

const SPLIT_SNAP_PX = 11;
const CROSSING_TOL = 0.01;

// A click or pointer position for the cut: a vertex of the zone within `pull` metres
// ("corner"), else the nearest point of the outline within it ("border"), else the position
// itself; with `square` and a first point `a`, then held to a horizontal or vertical line
// through a ("square").
function splitSnap(p, points, pull, a = null, square = false) {
  let result = {x: p.x, y: p.y, snap: null};
  let best = pull;
  for (const v of points) {
    const d = Math.hypot(v.x - p.x, v.y - p.y);
    if (d < best) {
      best = d;
      result = {x: v.x, y: v.y, snap: "corner"};
    }
  }
  if (!result.snap && points.length >= 2) {
    const near = nearestOnOutline(p, points, true);
    if (near && near.distance < pull) result = {x: near.x, y: near.y, snap: "border"};
  }
  if (square && a) {
    if (Math.abs(result.x - a.x) >= Math.abs(result.y - a.y)) result = {x: result.x, y: a.y, snap: "square"};
    else result = {x: a.x, y: result.y, snap: "square"};
  }
  return result;
}

// Positive on the left of a -> b.
function sideValue(a, b, p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

function pointAlong(p, q, sp, sq) {
  const t = sp / (sp - sq);
  return {x: p.x + t * (q.x - p.x), y: p.y + t * (q.y - p.y)};
}

// Where the infinite line through a and b crosses the closed outline, ordered along a -> b.
// A point on the line counts once, as the start of the edge leaving it; crossings closer
// than a centimetre to an earlier one are one.
function splitCrossings(points, a, b) {
  if (points.length < 3 || (a.x === b.x && a.y === b.y)) return [];
  const found = [];
  const n = points.length;
  for (let i = 0; i < n; i += 1) {
    const p = points[i];
    const q = points[(i + 1) % n];
    const sp = sideValue(a, b, p);
    const sq = sideValue(a, b, q);
    let hit = null;
    if (sp === 0 && sq === 0) hit = null;
    else if (sp === 0) hit = {x: p.x, y: p.y};
    else if (sq === 0) hit = null;
    else if ((sp > 0) === (sq > 0)) hit = null;
    else hit = pointAlong(p, q, sp, sq);
    if (hit && !found.some((f) => Math.hypot(f.x - hit.x, f.y - hit.y) < CROSSING_TOL)) found.push(hit);
  }
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const along = (c) => (c.x - a.x) * dx + (c.y - a.y) * dy;
  return found.sort((c, d) => along(c) - along(d));
}

// One half of the outline: the points on `sign`'s side of the line or on it, with the
// crossing put in wherever an edge goes from one side to the other.
function splitHalf(points, a, b, sign) {
  const half = [];
  const n = points.length;
  for (let i = 0; i < n; i += 1) {
    const p = points[i];
    const q = points[(i + 1) % n];
    const sp = sideValue(a, b, p) * sign;
    const sq = sideValue(a, b, q) * sign;
    if (sp >= 0) half.push(placedPoint(p, p.x, p.y));
    if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
      const c = pointAlong(p, q, sp, sq);
      half.push({x: round3(c.x), y: round3(c.y), phi: 0});
    }
  }
  return half;
}

// The verdict on a cut: {ok, reason, crossings, left, right}.
function planSplit(points, a, b) {
  const crossings = splitCrossings(points, a, b);
  if (crossings.length < 2) return {ok: false, reason: "That line does not cross the zone. Draw it across.", crossings};
  if (crossings.length > 2) {
    return {ok: false, crossings, reason: "That line crosses this zone " + crossings.length +
      " times, so it would not make two clean halves. Try a line that enters and leaves once."};
  }
  const left = splitHalf(points, a, b, 1);
  const right = splitHalf(points, a, b, -1);
  if (left.length < 3 || right.length < 3) {
    return {ok: false, reason: "That line only clips a corner. Draw it across the zone.", crossings, left, right};
  }
  return {ok: true, reason: "", crossings, left, right};
}

// The name both halves are built on: the zone's (else "Zone") without a final " A" or " B".
function splitBaseName(name) {
  const text = name !== undefined && name !== null && String(name) !== "" ? String(name) : "Zone";
  return / [AB]$/.test(text) ? text.slice(0, -2) : text;
}

// The two zones of a valid plan: the zone itself (its id) with the left half and "<base> A",
// and a copy with `newId`, the right half and "<base> B", carrying the zone's direction
// lines. A work area's copy names the saved area it descends from in cv_from.
function splitZones(zone, kindKey, plan, newId) {
  const base = splitBaseName(zone.name);
  const a = copyOf(zone);
  a.range = plan.left;
  a.name = base + " A";
  const b = copyOf(zone);
  b.id = newId;
  b.range = plan.right;
  b.name = base + " B";
  delete b.cv_from;
  if (kindKey === "areas") {
    const from = zone.cv_from !== undefined && zone.cv_from !== null ? zone.cv_from : Number(zone.id) > 0 ? zone.id : null;
    if (from !== null) b.cv_from = from;
  }
  return {a, b};
}

// What the status line says after a cut.
function splitDoneText(a, b) {
  let text = 'Split into "' + a.name + '" and "' + b.name + '". Rename each (select it, edit the name box), then Save. ' +
    "To bend the new border, drag one of the orange rings on it: both zones follow.";
  if ("cv_from" in b) text += ' "' + b.name + '" gets the same settings as "' + a.name + '" when you save.';
  return text;
}
