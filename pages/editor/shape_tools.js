// The map editor's shape tools in the page: direction lines and the selection's handles
// drawn over the shapes, presses on them, vertex drags with snapping and Shift scaling,
// adding and removing points, and joined borders whose shared points move in both zones.
// Every change is one undo step and stays in the working copy until Save.

const JOINED_COLOR = "#ff8c1a";
const ANCHOR_COLOR = "#a35200";
const GUIDE_COLOR = "#ff5cf0";

const geo = {
  guides: null,    // {x, y}: the snapped axes of a vertex drag (null for an axis not snapped)
  split: null,     // the cut in progress (line_tools.js)
  throwing: null,  // the direction line being drawn (line_tools.js)
};

function worldOf(event) {
  const v = viewPoint(event);
  return {x: -v.x, y: -v.y};
}

// What the selection's handles edit: the selected direction line, else the shape's outline.
function editTarget(selection = state.selection) {
  const shape = selectedShape(selection);
  if (!shape) return null;
  const kind = kindOf(selection.kind);
  const line = selection.line;
  if (line) {
    const lines = Array.isArray(shape[line.pileKey]) ? shape[line.pileKey] : [];
    const record = lines[line.index];
    if (!record || !Array.isArray(record.range)) return null;
    return {shape, kind, line: record, points: record.range, geometry: "line"};
  }
  if (!isDrawable(kind) || !Array.isArray(shape.range)) return null;
  return {shape, kind, line: null, points: shape.range, geometry: kind.geometry};
}

function setTargetPoints(target, points) {
  if (target.line) target.line.range = points;
  else target.shape.range = points;
}

// The other zones of the selection's kind that can share a border with it.
function peersOf(selection = state.selection) {
  if (!selection || selection.line || kindOf(selection.kind).geometry !== "polygon") return [];
  return shapesOf(state.working, selection.kind)
    .filter((s) => s && s.id !== selection.id && Array.isArray(s.range) && s.range.length >= 3)
    .map((s) => ({id: s.id, name: s.name, points: s.range, shape: s}));
}

function bordersOf(target, selection = state.selection) {
  if (!target || target.line) return {twins: target ? target.points.map(() => []) : [], anchors: [], shared: []};
  return joinedBorders(target.points, peersOf(selection));
}

// ---- drawing ----

function overlay(name, attributes) {
  return svgElement(name, {"pointer-events": "none", ...attributes});
}

function drawDirectionLines(svg, u) {
  const map = state.working && typeof state.working === "object" ? state.working : {};
  const sel = state.selection;
  for (const key of Object.keys(map)) {
    for (const shape of shapesOf(map, key)) {
      if (!shape || typeof shape !== "object") continue;
      const ownShape = Boolean(sel && sel.kind === key && sel.id === shape.id);
      for (const pile of Object.values(PILE_KINDS)) {
        if (state.layers[pile.layer] !== true) continue;
        linesOfWithIndex(shape, pile.key).forEach(({line, index}) => {
          if (line.range.length < 2) return;
          const chosen = ownShape && sel.line && sel.line.pileKey === pile.key && sel.line.index === index;
          const data = {"data-line-kind": key, "data-line-id": shape.id, "data-line-key": pile.key, "data-line-index": index};
          svg.appendChild(svgElement("polyline", {...data, points: viewPoints(line.range), fill: "none", stroke: pile.color,
            "stroke-width": (chosen ? 5.5 : 3.2) * u, "stroke-linecap": "round", "stroke-linejoin": "round",
            "pointer-events": "visibleStroke", style: "cursor:crosshair"}));
          if (ownShape) {
            svg.appendChild(svgElement("polyline", {...data, points: viewPoints(line.range), fill: "none",
              stroke: "transparent", "stroke-width": 7 * u, "pointer-events": "stroke", style: "cursor:crosshair"}));
          }
        });
      }
    }
  }
}

function linesOfWithIndex(shape, key) {
  const list = Array.isArray(shape[key]) ? shape[key] : [];
  return list.map((line, index) => ({line, index})).filter(({line}) => line && Array.isArray(line.range));
}

function drawHandles(svg, u) {
  const target = editTarget();
  if (!target) return;
  const points = target.points;
  const tool = currentTool();
  const closed = target.geometry === "polygon";
  if (tool === "addv") {
    for (const [i, j] of edgesOf(points, closed)) {
      svg.appendChild(svgElement("circle", {"data-handle": "mid", "data-edge": i, cx: -(points[i].x + points[j].x) / 2,
        cy: -(points[i].y + points[j].y) / 2, r: 3.2 * u, fill: "#ffffff", "fill-opacity": 0.75, stroke: "#1f2328",
        "stroke-width": u, style: "cursor:crosshair"}));
    }
  }
  const borders = bordersOf(target);
  if ((tool === "select" || tool === "move") && !target.line) {
    for (const {edge} of borders.shared) {
      const a = points[edge];
      const b = points[(edge + 1) % points.length];
      for (const f of borderRingFractions(Math.hypot(b.x - a.x, b.y - a.y) / u)) {
        const ring = svgElement("circle", {"data-handle": "border", "data-edge": edge, "data-fraction": f,
          cx: -(a.x + f * (b.x - a.x)), cy: -(a.y + f * (b.y - a.y)), r: 4 * u, fill: "transparent",
          stroke: JOINED_COLOR, "stroke-width": 1.6 * u, "pointer-events": "all", style: "cursor:crosshair"});
        const title = svgElement("title", {});
        title.textContent = "Drag to bend this border. Both zones follow.";
        ring.appendChild(title);
        svg.appendChild(ring);
      }
    }
  }
  const radii = ringRadii(points, u);
  points.forEach((p, i) => {
    svg.appendChild(svgElement("circle", {"data-handle": "vertex", "data-index": i, cx: -p.x, cy: -p.y, r: radii[i] * u,
      fill: "transparent", stroke: "none", "pointer-events": "fill", style: "cursor:crosshair"}));
    const joined = borders.twins[i] && borders.twins[i].length > 0;
    const color = !joined ? "#ffffff" : borders.anchors[i] ? ANCHOR_COLOR : JOINED_COLOR;
    svg.appendChild(overlay("circle", {class: joined ? "joined" : "vertex", cx: -p.x, cy: -p.y,
      r: (joined ? 2.8 : 2.2) * u, fill: color, stroke: "#1f2328", "stroke-width": u}));
  });
}

function drawGuides(svg, u) {
  const g = geo.guides;
  if (!g) return;
  const v = state.view;
  const dash = 5 * u + " " + 4 * u;
  if (g.x !== null) {
    svg.appendChild(overlay("line", {class: "guide", x1: -g.x, x2: -g.x, y1: v.y, y2: v.y + v.h, stroke: GUIDE_COLOR,
      "stroke-width": u, "stroke-dasharray": dash}));
  }
  if (g.y !== null) {
    svg.appendChild(overlay("line", {class: "guide", y1: -g.y, y2: -g.y, x1: v.x, x2: v.x + v.w, stroke: GUIDE_COLOR,
      "stroke-width": u, "stroke-dasharray": dash}));
  }
}

function drawToolOverlays(svg, u) {
  drawDirectionLines(svg, u);
  drawLineInProgress(svg, u);
  drawHandles(svg, u);
  drawGuides(svg, u);
  drawSplitPreview(svg, u);
}

// ---- presses ----

function capture(event) {
  try {
    $("drawing").setPointerCapture(event.pointerId);
  } catch (error) {
    // a pointer the page cannot capture still drags while it stays over the drawing
  }
}

function toolPress(tool, event, hit, world) {
  if (tool === "throw") return throwPress(event, world);
  if (tool === "split") return splitPress(event, world);
  const element = event.target && event.target.closest ? event.target : null;
  const handle = element ? element.closest("[data-handle]") : null;
  if (handle) return handlePress(tool, handle, event, world);
  const line = element ? element.closest("[data-line-key]") : null;
  if (line && ["select", "move", "addv", "delv"].includes(tool)) {
    const id = Number(line.dataset.lineId);
    selectLine(line.dataset.lineKind, Number.isFinite(id) ? id : line.dataset.lineId, line.dataset.lineKey,
      Number(line.dataset.lineIndex));
    return true;
  }
  return false;
}

function selectLine(kind, id, pileKey, index) {
  state.selection = {kind, id, line: {index, pileKey}};
  const shape = selectedShape();
  const pile = PILE_KINDS[pileKindOfKey(pileKey)];
  const n = Array.isArray(shape[pileKey]) ? shape[pileKey].length : 0;
  refreshAll();
  setStatus(pile.label + " " + (index + 1) + " of " + n + " on " + shapeName(shape) +
    " — drag its points, or use Add/Remove point.");
}

function handlePress(tool, handle, event, world) {
  const target = editTarget();
  if (!target) return false;
  const kind = handle.dataset.handle;
  if (kind === "mid") {
    addPointOnEdge(target, Number(handle.dataset.edge), 0.5);
    return true;
  }
  if (kind === "border") {
    const at = addPointOnEdge(target, Number(handle.dataset.edge), Number(handle.dataset.fraction), true);
    startVertexDrag(at, event, world, true);
    return true;
  }
  const index = Number(handle.dataset.index);
  const borders = bordersOf(target);
  if (borders.anchors[index]) {
    const peers = borders.twins[index].map((t) => t.peer);
    setStatus("That point anchors the border shared with " + peerNames(peers) + " and stays where it is. " +
      "Drag the orange rings between the anchors to bend the border.", true);
    return true;
  }
  if (tool === "delv") {
    removePoint(target, index, borders.twins[index] || []);
    return true;
  }
  startVertexDrag(index, event, world, false);
  return true;
}

// Adds a point at fraction f of edge i of the target, and into every joined peer that has
// that edge; with `quiet` (a ring press that goes on as a drag) the status is left alone.
// Returns the new point's index.
function addPointOnEdge(target, i, f, quiet = false) {
  const points = target.points;
  const a = points[i];
  const b = points[(i + 1) % points.length];
  const peers = target.line ? [] : peersOf().filter((peer) => sharedEdgeInsert(points, i, peer.points) >= 0);
  const at = i + 1;
  const point = {x: round3(a.x + f * (b.x - a.x)), y: round3(a.y + f * (b.y - a.y)), phi: 0};
  const places = peers.map((peer) => sharedEdgeInsert(points, i, peer.points));
  pushUndo();
  points.splice(at, 0, point);
  peers.forEach((peer, k) => peer.shape.range.splice(places[k], 0, {...point}));
  refreshAll();
  if (peers.length && !quiet) {
    setStatus("Point added to the border shared with " + peerNames(peers) + ". Drag it and both zones follow.");
  }
  return at;
}

function removePoint(target, index, twins) {
  if (target.geometry === "polygon" ? target.points.length <= 3 : target.points.length <= 2) {
    setStatus(target.geometry === "polygon" ? "A polygon needs at least 3 points." : "A line needs at least 2 points.", true);
    return;
  }
  const starved = twins.find((t) => t.peer.shape.range.length <= 3);
  if (starved) {
    setStatus('That point is shared with "' + shapeName(starved.peer.shape) + '", which would be left with too few points.', true);
    return;
  }
  pushUndo();
  target.points.splice(index, 1);
  for (const twin of twins) twin.peer.shape.range.splice(twin.index, 1);
  refreshAll();
  if (twins.length) setStatus("Point removed from the border shared with " + peerNames(twins.map((t) => t.peer)) + ".");
}

// ---- vertex drags ----

function startVertexDrag(index, event, world, live) {
  const target = editTarget();
  const point = target.points[index];
  const twins = (bordersOf(target).twins[index] || []).map((t) => ({shape: t.peer.shape, index: t.index,
    press: copyOf(t.peer.shape.range), record: linkLines() ? recordLines(t.peer.shape, t.peer.shape.range) : null}));
  state.drag = {
    type: "vertex", selection: copyOf(state.selection), index, live,
    offset: {x: point.x - world.x, y: point.y - world.y},
    press: copyOf(target.points), centroid: centroidOf(target.points), twins,
    record: !target.line && linkLines() ? recordLines(target.shape, target.points) : null,
    x0: event.clientX, y0: event.clientY, u: unit(), started: live, movedTwins: false, candidates: null,
  };
  capture(event);
}

// Every outline point of the shown kinds but the dragged point and its twins.
function snapCandidates(drag, target) {
  const skip = new Set(drag.twins.map((t) => t.shape));
  const out = [];
  const map = state.working;
  for (const key of Object.keys(map)) {
    if (state.layers[key] === false) continue;
    for (const shape of shapesOf(map, key)) {
      if (!shape || typeof shape !== "object") continue;
      const points = pointsOf(shape);
      const own = !target.line && shape === target.shape;
      const twin = skip.has(shape) ? drag.twins.find((t) => t.shape === shape).index : -1;
      points.forEach((p, i) => {
        if ((own && i === drag.index) || i === twin || typeof p.x !== "number") return;
        out.push(p);
      });
    }
  }
  if (target.line) drag.press.forEach((p, i) => i !== drag.index && out.push(p));
  return out;
}

function vertexDragMove(drag, event) {
  if (!drag.started) {
    if (Math.hypot(event.clientX - drag.x0, event.clientY - drag.y0) < DRAG_SLOP) return;
    drag.started = true;
    pushUndo();
  }
  const target = editTarget(drag.selection);
  if (!target) return;
  const world = worldOf(event);
  const pointer = {x: world.x + drag.offset.x, y: world.y + drag.offset.y};
  if (event.shiftKey) {
    setTargetPoints(target, scaledPoints(drag.press, drag.centroid, drag.press[drag.index], pointer));
    followLines(target.shape, target.shape.range, drag.record);
    for (const twin of drag.twins) {
      twin.shape.range = copyOf(twin.press);
      followLines(twin.shape, twin.shape.range, twin.record);
    }
    geo.guides = null;
    redraw();
    return;
  }
  let at = pointer;
  geo.guides = null;
  if (!event.altKey) {
    if (!drag.candidates) drag.candidates = snapCandidates(drag, target);
    const snapped = snapPoint(pointer, drag.candidates, SNAP_PX * drag.u);
    at = {x: snapped.x, y: snapped.y};
    if (snapped.snapX || snapped.snapY) geo.guides = {x: snapped.snapX ? snapped.x : null, y: snapped.snapY ? snapped.y : null};
  }
  if (target.line) {
    const held = heldNear(at, pointsOf(target.shape), target.kind.geometry === "polygon");
    if (Math.hypot(held.x - at.x, held.y - at.y) > 1e-9) setStatus("Throw lines stay on their area or pathway.");
    at = held;
  }
  const points = copyOf(drag.press);
  points[drag.index] = placedPoint(points[drag.index], at.x, at.y);
  setTargetPoints(target, points);
  if (!target.line) followLines(target.shape, target.shape.range, drag.record);
  for (const twin of drag.twins) {
    const range = copyOf(twin.press);
    range[twin.index] = placedPoint(range[twin.index], at.x, at.y);
    twin.shape.range = range;
    followLines(twin.shape, range, twin.record);
    drag.movedTwins = true;
  }
  redraw();
}

function vertexDragEnd(drag) {
  geo.guides = null;
  if (!drag.started) {
    redraw();
    return;
  }
  refreshAll();
  if (drag.movedTwins) {
    setStatus("That point is on the border shared with " + peerNames(drag.twins.map((t) => t.shape)) +
      ", so both zones moved. Ctrl+Z puts it back.");
  }
}

function toolDrag(drag, event) {
  if (drag.type === "vertex") vertexDragMove(drag, event);
}

function toolRelease(drag) {
  if (drag.type === "vertex") vertexDragEnd(drag);
}

// A whole-shape move takes the direction lines along only while they follow their area.
function toolMoveShape(original, dx, dy) {
  return movedShape(original, dx, dy, linkLines());
}
