// The map editor's shape geometry, loaded as the page runs it: cuts and their verdicts, the
// halves' names and lineage, joined borders, direction lines held near and following their
// shape, growing and shrinking, Shift scaling, snapping and the sizes of the press targets.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const editor = loadPageScript(
  ["shared/text.js", "editor/model.js", "editor/geometry.js", "editor/split.js", "editor/zone_size.js",
    "editor/throw_lines.js"],
  ["planSplit", "splitCrossings", "splitSnap", "splitZones", "splitDoneText", "joinedBorders", "sharedEdgeInsert",
    "peerNames", "heldNear", "recordLines", "followLines", "newLineRef", "pileKindFor", "offsetPolygon",
    "resizedOutline", "zoneReadout", "resizeStep", "scaledPoints", "snapPoint", "ringRadii", "borderRingFractions",
    "signedArea"],
);
const plain = (value) => JSON.parse(JSON.stringify(value));
const pts = (...pairs) => pairs.map(([x, y]) => ({x, y, phi: 0}));
const xy = (points) => plain(points).map((p) => [p.x, p.y]);
const SQUARE = pts([0, 0], [4, 0], [4, 4], [0, 4]);

test("a cut is planned from where the line through both clicks crosses the outline", () => {
  const L = pts([0, 0], [6, 0], [6, 2], [2, 2], [2, 6], [0, 6]);
  const M = pts([0, 0], [6, 0], [6, 4], [3, 2], [0, 4]);
  const cases = [
    // [zone, a, b, reason or null, crossings]
    [SQUARE, [0, 0], [4, 2], null, [[0, 0], [4, 2]]],           // through a corner: the corner is one crossing
    [SQUARE, [-1, 2], [0, 2], null, [[0, 2], [4, 2]]],          // the line is infinite: a short stroke still cuts
    [L, [1, 6], [6, 1], "That line crosses this zone 4 times, so it would not make two clean halves. " +
      "Try a line that enters and leaves once.", [[1, 6], [2, 5], [5, 2], [6, 1]]],
    [M, [0, 4], [6, 4], "That line only clips a corner. Draw it across the zone.", [[0, 4], [6, 4]]],
    [SQUARE, [5, 0], [5, 4], "That line does not cross the zone. Draw it across.", []],
    [SQUARE, [4, 4], [5, 3], "That line does not cross the zone. Draw it across.", [[4, 4]]],  // touches a corner
    [SQUARE, [1, 1], [1, 1], "That line does not cross the zone. Draw it across.", []],
  ];
  for (const [zone, a, b, reason, crossings] of cases) {
    const plan = editor.planSplit(zone, {x: a[0], y: a[1]}, {x: b[0], y: b[1]});
    const label = JSON.stringify([a, b]);
    assert.equal(plan.ok, reason === null, label);
    if (reason !== null) assert.equal(plan.reason, reason, label);
    assert.deepEqual(xy(plan.crossings), crossings, label);
  }
  const corner = editor.planSplit(SQUARE, {x: 0, y: 0}, {x: 4, y: 2});
  assert.deepEqual(xy(corner.left), [[0, 0], [4, 2], [4, 4], [0, 4]]);
  assert.deepEqual(xy(corner.right), [[0, 0], [4, 0], [4, 2]], "the corner on the line belongs to both halves");
  const near = editor.planSplit(SQUARE, {x: 0.005, y: 0}, {x: 0, y: 0.005});
  assert.equal(near.crossings.length, 1, "crossings within a centimetre of each other are one");
  assert.equal(near.reason, "That line does not cross the zone. Draw it across.");
});

test("a cut's clicks snap to a corner, then the border, and Shift holds the line square", () => {
  const pull = 0.5;
  const cases = [
    [[3.8, 0.1], null, false, [4, 0, "corner"]],
    [[2, 0.3], null, false, [2, 0, "border"]],
    [[2, 1], null, false, [2, 1, null]],
    [[3, 2.5], [0, 2], true, [3, 2, "square"]],   // mostly sideways: keeps x, takes a's y
    [[0.4, 3], [0, 0.4], true, [0, 3, "square"]], // mostly up: keeps y, takes a's x
  ];
  for (const [p, a, square, want] of cases) {
    const got = editor.splitSnap({x: p[0], y: p[1]}, SQUARE, pull, a && {x: a[0], y: a[1]}, square);
    assert.deepEqual([got.x, got.y, got.snap], want, JSON.stringify(p));
  }
});

test("the halves are named A and B from the base name, and only a work area's copy carries its lineage", () => {
  const line = {range: pts([1, 1], [3, 1]), ref: {lat: 52, lon: 4}};
  const plan = editor.planSplit(SQUARE, {x: 2, y: -1}, {x: 2, y: 5});
  const cases = [
    // [kind, zone, names, cv_from of B]
    ["areas", {id: 4, name: "Front A", range: SQUARE, snowPiles: [line]}, ["Front A", "Front B"], 4],
    ["areas", {id: -2, name: "Front B", cv_from: 4, range: SQUARE}, ["Front A", "Front B"], 4],
    ["areas", {id: -3, name: "", range: SQUARE}, ["Zone A", "Zone B"], undefined],
    ["nogozones", {id: 5, name: "Pond", range: SQUARE}, ["Pond A", "Pond B"], undefined],
    ["nogozones", {id: -6, name: "Bed", cv_from: 5, range: SQUARE}, ["Bed A", "Bed B"], undefined],
  ];
  for (const [kind, zone, names, from] of cases) {
    const {a, b} = plain(editor.splitZones(zone, kind, plan, -9));
    assert.deepEqual([a.name, b.name], names);
    assert.deepEqual([a.id, b.id], [zone.id, -9]);
    assert.equal(b.cv_from, from, zone.name);
    assert.deepEqual(a.cv_from, zone.cv_from, "the kept half keeps what it had");
    assert.deepEqual(b.snowPiles, zone.snowPiles, "the new half carries the direction lines");
  }
  const {a, b} = editor.splitZones({id: 4, name: "Front", range: SQUARE}, "areas", plan, -1);
  assert.equal(editor.splitDoneText(a, b), 'Split into "Front A" and "Front B". Rename each (select it, edit the ' +
    'name box), then Save. To bend the new border, drag one of the orange rings on it: both zones follow. ' +
    '"Front B" gets the same settings as "Front A" when you save.');
  const nogo = editor.splitZones({id: 5, name: "Pond", range: SQUARE}, "nogozones", plan, -2);
  assert.ok(editor.splitDoneText(nogo.a, nogo.b).endsWith("both zones follow."), "no settings sentence without lineage");
});

test("points of a shared stretch are joined with twins, its ends are anchors, a touching corner is not joined", () => {
  const peer = (id, name, points) => ({id, name, points});
  // A square cut down the middle: the halves share the edge x = 2.
  const plan = editor.planSplit(SQUARE, {x: 2, y: -1}, {x: 2, y: 5});
  const right = peer(-1, "Front B", plan.right);
  const cut = editor.joinedBorders(plan.left, [right]);
  assert.deepEqual(cut.twins.map((t) => t.length), plan.left.map((p) => (p.x === 2 ? 1 : 0)));
  assert.deepEqual(cut.anchors, plan.left.map((p) => p.x === 2), "a straight cut has only its two ends");
  assert.equal(cut.shared.length, 1);

  // A point added on the shared edge goes into both at the matching place and can move.
  const edge = cut.shared[0].edge;
  const mid = {x: 2, y: 2, phi: 0};
  const left = plan.left.slice();
  left.splice(edge + 1, 0, mid);
  const rightPoints = plan.right.slice();
  rightPoints.splice(editor.sharedEdgeInsert(plan.left, edge, plan.right), 0, mid);
  const bent = editor.joinedBorders(left, [peer(-1, "Front B", rightPoints)]);
  const at = left.indexOf(mid);
  assert.equal(bent.twins[at].length, 1);
  assert.equal(rightPoints[bent.twins[at][0].index], mid);
  assert.equal(bent.anchors[at], false, "an inner point of the border moves");
  assert.equal(bent.anchors.filter(Boolean).length, 2);

  const corner = editor.joinedBorders(SQUARE, [peer(7, "", pts([4, 4], [8, 4], [8, 8], [4, 8]))]);
  assert.deepEqual(corner.twins.map((t) => t.length), [0, 0, 0, 0], "one shared corner joins nothing");
  assert.deepEqual(plain(corner.shared), []);
  const within = editor.joinedBorders(SQUARE, [peer(8, "", pts([4.01, -0.01], [4, 4.009], [8, 4], [8, 0]))]);
  assert.deepEqual(within.twins.map((t) => t.length), [0, 1, 1, 0], "a centimetre apart is the same point");
  assert.equal(editor.peerNames([{id: 7, name: ""}, {id: 3, name: "Back"}]), '"id 7" and "Back"');
});

test("a direction-line point is held within 3 m of its shape", () => {
  const cases = [
    // [point, polygon?, outline, want]
    [[14, 2], true, SQUARE, [7, 2]],       // 10 m out lands 3.0 m from the outline
    [[4, 2], true, SQUARE, [4, 2]],        // on the border it stays
    [[2, 2], true, SQUARE, [2, 2]],        // inside it stays
    [[6, 6], true, SQUARE, [6, 6]],        // within 3 m of a corner it stays
    [[2, 10], false, pts([0, 0], [4, 0]), [2, 3]],  // a pathway's line is held to the open line
  ];
  for (const [p, polygon, outline, want] of cases) {
    const got = editor.heldNear({x: p[0], y: p[1]}, outline, polygon);
    assert.deepEqual([got.x, got.y].map((v) => Math.round(v * 1e9) / 1e9), want, JSON.stringify(p));
  }
  const far = editor.heldNear({x: 14, y: 14}, SQUARE, true);
  assert.ok(Math.abs(Math.hypot(far.x - 4, far.y - 4) - 3) < 1e-9, "pulled straight back to the nearest point");

  assert.equal(editor.pileKindFor("blower"), "leaf");
  assert.equal(editor.pileKindFor("snow"), "snow");
  assert.equal(editor.pileKindFor("mower"), "snow");
  const refs = [
    [{ref: {latitude: 1}, snowPiles: [{range: [], ref: {lat: 2}}], leaf_piles: [{range: [], ref: {lat: 3}}]}, "leaf_piles", {lat: 3}],
    [{ref: {latitude: 1}, snowPiles: [{range: [], ref: {lat: 2}}]}, "leaf_piles", {lat: 2}],
    [{ref: {latitude: 1}, leaf_piles: [{range: [], ref: {lat: 3}}]}, "snowPiles", {lat: 3}],
    [{ref: {latitude: 1}}, "snowPiles", {latitude: 1}],
    [{}, "snowPiles", null],
  ];
  for (const [shape, key, want] of refs) assert.deepEqual(plain(editor.newLineRef(shape, key)), want);
});

test("direction lines follow a dragged corner on its two edges and stay elsewhere", () => {
  const square = pts([0, 0], [10, 0], [10, 10], [0, 10]);
  const shape = {range: square, snowPiles: [{range: pts([5, -1], [11, 5], [5, 11], [-1.5, -1.5]), ref: {}}],
    leaf_piles: [{range: pts([2, 2], [12, 12])}]};
  const record = editor.recordLines(shape, square);
  const moved = square.map((p) => ({...p}));
  moved[2] = {x: 14, y: 10, phi: 0};  // the corner (10, 10) dragged 4 m to the side
  editor.followLines(shape, moved, record);
  assert.deepEqual(xy(shape.snowPiles[0].range), [[5, -1], [12.928, 4.629], [7, 11], [-1.5, -1.5]],
    "points beside the moved edges follow; one beyond an untouched corner stays where it was");
  assert.deepEqual(xy(shape.leaf_piles[0].range)[0], [2, 2]);

  const unchanged = {range: square, snowPiles: [{range: pts([5, -1], [-2, 12])}]};
  editor.followLines(unchanged, square, editor.recordLines(unchanged, square));
  assert.deepEqual(xy(unchanged.snowPiles[0].range), [[5, -1], [-2, 12]], "an unchanged outline moves nothing");

  const added = {range: square, snowPiles: [{range: pts([5, -1], [11, 5])}]};
  const addedRecord = editor.recordLines(added, square);
  editor.followLines(added, [...moved, {x: 0, y: 5, phi: 0}], addedRecord);
  assert.deepEqual(xy(added.snowPiles[0].range), [[5, -1], [11, 5]], "a changed point count leaves the lines");
  assert.equal(editor.recordLines(added, pts([0, 0], [1, 1])), null, "a line of 2 points gives no record");
});

test("growing and shrinking move every edge one step; a shrink to 0.05 m² or less is refused, a grow never", () => {
  const L = pts([0, 0], [6, 0], [6, 2], [2, 2], [2, 6], [0, 6]);
  assert.deepEqual(xy(editor.offsetPolygon(L, 1)), [[-1, -1], [7, -1], [7, 3], [3, 3], [3, 7], [-1, 7]]);
  const clockwise = L.slice().reverse();
  assert.deepEqual(xy(editor.offsetPolygon(clockwise, 1)), xy(editor.offsetPolygon(L, 1)).reverse(),
    "outwards whichever way the ring runs");
  assert.deepEqual(xy(editor.offsetPolygon(pts([0, 0], [2, 0], [4, 0], [4, 4], [0, 4]), -1))[1], [2, 1],
    "a point between two edges in one line takes the moved start of the next edge");

  let small = pts([0, 0], [0.3, 0], [0.3, 0.3], [0, 0.3]);
  const once = editor.resizedOutline(small, 0.0254, false);
  assert.ok(once.points, "0.062 m² is still a zone");
  assert.equal(editor.resizedOutline(once.points, 0.0254, false).refused,
    "That is as small as this zone can go without collapsing.");
  const sliver = pts([0, 0], [10, 0], [10, 0.04], [0, 0.04]);
  assert.ok(editor.resizedOutline(sliver, 0.0254, false).refused, "a shrink that turns the outline inside out");
  for (let i = 0; i < 5; i += 1) small = editor.resizedOutline(small.map((p) => ({...p, x: p.x / 10, y: p.y / 10})), 0.0254, true).points;
  assert.ok(small && editor.signedArea(small) > 0);

  const rect = pts([0, 0], [10, 0], [10, 5], [0, 5]);
  assert.equal(editor.zoneReadout(rect, false), "538 ft²  ·  32.8 ft × 16.4 ft");
  assert.equal(editor.zoneReadout(rect, true), "50 m²  ·  10.0 m × 5.0 m");
  assert.equal(editor.zoneReadout(pts([0, 0], [2, 0], [2, 3], [0, 3]), true), "6.0 m²  ·  2.0 m × 3.0 m");
  assert.equal(editor.zoneReadout(pts([0, 0], [100, 0], [100, 100], [0, 100]), false), "107,639 ft²  ·  328.1 ft × 328.1 ft");
  assert.equal(editor.zoneReadout(pts([0, 0], [1, 1]), true), "");
  assert.deepEqual(plain(editor.resizeStep(false)), {metres: 0.0254, text: "1 inch", grow: "+ 1″", shrink: "− 1″"});
  assert.equal(editor.resizeStep(true).metres, 0.01);
});

test("Shift scaling keeps a square square about its centre", () => {
  const centre = {x: 2, y: 2};
  const scaled = editor.scaledPoints(SQUARE, centre, {x: 4, y: 4}, {x: 7, y: 3});
  const k = Math.hypot(5, 1) / Math.hypot(2, 2);
  const side = (i) => Math.hypot(scaled[(i + 1) % 4].x - scaled[i].x, scaled[(i + 1) % 4].y - scaled[i].y);
  for (let i = 0; i < 4; i += 1) assert.ok(Math.abs(side(i) - 4 * k) < 0.002, "side " + i);
  assert.ok(Math.abs(scaled[0].x - scaled[3].x) < 1e-9 && Math.abs(scaled[0].y - scaled[1].y) < 1e-9, "axes kept");
  assert.ok(Math.abs((scaled[0].x + scaled[2].x) / 2 - 2) < 0.001, "about the centre");
  assert.deepEqual(xy(editor.scaledPoints(SQUARE, {x: 4, y: 4}, {x: 4, y: 4}, {x: 9, y: 9})), xy(SQUARE),
    "a grabbed point on the centre scales by 1");
});

test("a dragged point snaps to a near point outright, else each axis on its own", () => {
  const others = pts([10, 10], [3, 20], [20, 5.2]);
  const cases = [
    [[10.3, 9.8], [10, 10, true, true]],
    [[3.4, 5.5], [3, 5.2, true, true]],   // x from one point, y from another
    [[3.4, 12], [3, 12, true, false]],
    [[30, 30], [30, 30, false, false]],
  ];
  for (const [p, want] of cases) {
    const got = editor.snapPoint({x: p[0], y: p[1]}, others, 0.5);
    assert.deepEqual([got.x, got.y, got.snapX, got.snapY], want, JSON.stringify(p));
  }
});

test("press targets never overlap and border rings are spaced by the edge's length on screen", () => {
  const radii = editor.ringRadii(pts([0, 0], [0.004, 0], [10, 0], [10, 10]), 0.001);
  assert.deepEqual(plain(radii).map((r) => Math.round(r * 100) / 100), [1.8, 1.8, 3.4, 3.4]);
  assert.equal(editor.ringRadii(pts([0, 0], [0.001, 0], [5, 5]), 0.001)[0], 1.2, "never below 1.2 px");
  const cases = [[27, []], [28, [0.5]], [179, [0.5]], [180, [1 / 3, 2 / 3]], [1000, [0.25, 0.5, 0.75]]];
  for (const [pixels, want] of cases) assert.deepEqual(plain(editor.borderRingFractions(pixels)), want, String(pixels));
});
