// Plane geometry of the map editor's shape tools, as pure functions over points {x, y} in
// the robot frame (metres): areas and centroids, nearest points, the inside test, snapping,
// uniform scaling, the sizes of vertex rings, and the joined borders between zones of one
// kind with their twins and anchors. Nothing here touches the page.

const JOIN_TOL = 0.01;
const SNAP_PX = 9;

// A point these tools write: rounded to millimetres, phi 0, its other members kept.
function placedPoint(point, x, y) {
  return {...point, x: round3(x), y: round3(y), phi: 0};
}

// Shoelace area over robot x and y: positive for a counter-clockwise ring.
function signedArea(points) {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const p = points[i];
    const q = points[(i + 1) % points.length];
    sum += p.x * q.y - q.x * p.y;
  }
  return sum / 2;
}

function centroidOf(points) {
  if (!points.length) return {x: 0, y: 0};
  let x = 0;
  let y = 0;
  for (const p of points) {
    x += p.x;
    y += p.y;
  }
  return {x: x / points.length, y: y / points.length};
}

// The nearest point to p on the segment a-b, with its fraction t (0 for a degenerate edge).
function nearestOnSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  let t = length2 < 1e-12 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
  t = Math.max(0, Math.min(1, t));
  const x = a.x + t * dx;
  const y = a.y + t * dy;
  return {x, y, t, distance: Math.hypot(p.x - x, p.y - y)};
}

// The edges of an outline as index pairs: closed for a polygon, open for a line.
function edgesOf(points, closed) {
  const edges = [];
  const n = points.length;
  const count = closed ? n : n - 1;
  for (let i = 0; i < count; i += 1) edges.push([i, (i + 1) % n]);
  return edges;
}

// The nearest point on an outline: {x, y, edge, t, distance}, or null without an edge.
function nearestOnOutline(p, points, closed) {
  let best = null;
  for (const [i, j] of edgesOf(points, closed)) {
    const near = nearestOnSegment(p, points[i], points[j]);
    if (!best || near.distance < best.distance) best = {...near, edge: i};
  }
  return best;
}

// Even-odd ray test.
function insidePolygon(p, points) {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
    const a = points[i];
    const b = points[j];
    if ((a.y > p.y) !== (b.y > p.y) && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Snaps p to `candidates` (points) within `pull` metres: the nearest point closer than the
// pull takes both coordinates; otherwise x and y each snap to the nearest coordinate closer
// than the pull. Returns {x, y, snapX, snapY}: which axes snapped, for the guides.
function snapPoint(p, candidates, pull) {
  let nearest = null;
  let nearestD = pull;
  let bestX = null;
  let bestDx = pull;
  let bestY = null;
  let bestDy = pull;
  for (const c of candidates) {
    const dx = Math.abs(c.x - p.x);
    const dy = Math.abs(c.y - p.y);
    if (dx < bestDx) {
      bestDx = dx;
      bestX = c.x;
    }
    if (dy < bestDy) {
      bestDy = dy;
      bestY = c.y;
    }
    if (dx < nearestD && dy < nearestD) {
      const d = Math.hypot(dx, dy);
      if (d < nearestD) {
        nearestD = d;
        nearest = c;
      }
    }
  }
  if (nearest) return {x: nearest.x, y: nearest.y, snapX: true, snapY: true};
  return {x: bestX === null ? p.x : bestX, y: bestY === null ? p.y : bestY, snapX: bestX !== null, snapY: bestY !== null};
}

// The points scaled uniformly about `centre` by the ratio of the pointer's distance from it
// to the grabbed point's (1 when the grabbed point sits on the centre).
function scaledPoints(points, centre, grabbed, pointer) {
  const before = Math.hypot(grabbed.x - centre.x, grabbed.y - centre.y);
  const k = before <= 1e-6 ? 1 : Math.hypot(pointer.x - centre.x, pointer.y - centre.y) / before;
  return points.map((p) => placedPoint(p, centre.x + (p.x - centre.x) * k, centre.y + (p.y - centre.y) * k));
}

// Radius (screen pixels) of the press target on each point: 3.4 px, but at most 0.45 of the
// distance to the nearer neighbour and at least 1.2 px, so targets never overlap.
function ringRadii(points, metresPerPixel) {
  const n = points.length;
  return points.map((p, i) => {
    if (n < 2) return 3.4;
    const a = points[(i + n - 1) % n];
    const b = points[(i + 1) % n];
    const nearer = Math.min(Math.hypot(p.x - a.x, p.y - a.y), Math.hypot(p.x - b.x, p.y - b.y)) / metresPerPixel;
    return Math.max(1.2, Math.min(3.4, 0.45 * nearer));
  });
}

// Fractions along a shared edge of `pixels` screen length where its rings go.
function borderRingFractions(pixels) {
  if (pixels < 28) return [];
  const k = Math.max(1, Math.min(3, Math.floor(pixels / 90)));
  return Array.from({length: k}, (_, j) => (j + 1) / (k + 1));
}

// ---- joined borders ----

function samePoint(p, q) {
  return Math.abs(p.x - q.x) <= JOIN_TOL && Math.abs(p.y - q.y) <= JOIN_TOL;
}

function neighbours(points, i) {
  const n = points.length;
  return [points[(i + n - 1) % n], points[(i + 1) % n]];
}

// The index in `other` of a point joined to point i of `points`: the same point whose
// neighbours share one with i's (a shared stretch, not a touching corner); -1 when none.
function twinIndex(points, i, other) {
  const mine = neighbours(points, i);
  for (let j = 0; j < other.length; j += 1) {
    if (!samePoint(points[i], other[j])) continue;
    const theirs = neighbours(other, j);
    if (mine.some((p) => theirs.some((q) => samePoint(p, q)))) return j;
  }
  return -1;
}

// Whether the edge i -> i + 1 (closing) of `points` is an edge of `other`, either way round;
// the index in `other` to insert a point into that edge at, else -1.
function sharedEdgeInsert(points, i, other) {
  const n = points.length;
  const a = points[i];
  const b = points[(i + 1) % n];
  const m = other.length;
  for (let j = 0; j < m; j += 1) {
    const k = (j + 1) % m;
    if ((samePoint(other[j], a) && samePoint(other[k], b)) || (samePoint(other[j], b) && samePoint(other[k], a))) {
      return j + 1;
    }
  }
  return -1;
}

// The joined borders of `points` with `peers` ([{id, name, points}]): per point its twins
// [{peer, index}] and whether it is an anchor (a joined point whose two neighbours are not
// both joined to the same peer: the ends of a shared stretch), and the shared edges
// [{edge, peers}] by their first index.
function joinedBorders(points, allPeers) {
  const n = points.length;
  const twins = points.map(() => []);
  // Only a peer whose extent meets this one's can share a point: on a map of hundreds of
  // zones this keeps the search to the neighbours.
  const box = extentOf([{range: points}]);
  const meets = (other) => {
    const b = extentOf([{range: other}]);
    return box && b && b.x0 <= box.x1 + JOIN_TOL && box.x0 <= b.x1 + JOIN_TOL && b.y0 <= box.y1 + JOIN_TOL &&
      box.y0 <= b.y1 + JOIN_TOL;
  };
  const peers = allPeers.filter((peer) => meets(peer.points));
  for (const peer of peers) {
    for (let i = 0; i < n; i += 1) {
      const j = twinIndex(points, i, peer.points);
      if (j >= 0) twins[i].push({peer, index: j});
    }
  }
  const joinedTo = (i, peer) => twins[(i + n) % n].some((t) => t.peer === peer);
  const anchors = twins.map((list, i) => list.some((t) => !(joinedTo(i - 1, t.peer) && joinedTo(i + 1, t.peer))));
  const shared = [];
  if (n >= 3) {
    for (let i = 0; i < n; i += 1) {
      const with_ = peers.filter((peer) => sharedEdgeInsert(points, i, peer.points) >= 0);
      if (with_.length) shared.push({edge: i, peers: with_});
    }
  }
  return {twins, anchors, shared};
}

// "<name>" of each peer (else "id <id>"), joined by " and ".
function peerNames(peers) {
  const seen = [];
  for (const peer of peers) {
    if (!seen.includes(peer)) seen.push(peer);
  }
  return seen.map((peer) => '"' + shapeName(peer) + '"').join(" and ");
}
