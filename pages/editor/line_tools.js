// The map editor's cutting, direction-line and zone-size tools in the page: the split tool
// with its preview redrawn at most once per display frame, drawing and deleting direction
// lines, the "Zone size" group with grow and shrink, and the hooks that plug every shape tool
// into the page.

const CUT_COLORS = {left: "#58a6ff", right: "#f0b72f", bad: "#f85149"};

// ---- split ----

function selectedZone() {
  const shape = selectedShape();
  return shape && kindOf(state.selection.kind).geometry === "polygon" && Array.isArray(shape.range) ? shape : null;
}

function startSplit() {
  if (!selectedZone()) {
    setStatus("Select a zone (area or no-go) to split.", true);
    return;
  }
  state.selection = {kind: state.selection.kind, id: state.selection.id};
  setTool("split");
  geo.split = {a: null, b: null, plan: null, frame: 0, last: null};
  refreshAll();
  setStatus("Split: click where the cut starts, on the border. The cut line then follows your pointer and shows both " +
    "halves. Shift holds it square.");
}

function cutPoint(world, square) {
  const zone = selectedZone();
  return splitSnap(world, zone ? zone.range : [], SPLIT_SNAP_PX * unit(), geo.split.a, square);
}

function splitPress(event, world) {
  const zone = selectedZone();
  if (!zone) {
    setStatus("Select a zone to split.", true);
    setTool("select");
    return true;
  }
  if (!geo.split) geo.split = {a: null, b: null, plan: null, frame: 0, last: null};
  if (!geo.split.a) {
    const a = cutPoint(world, false);
    geo.split.a = {x: a.x, y: a.y};
    geo.split.b = null;
    redraw();
    setStatus("Split: move across the zone and the cut is drawn for you. Click to make it, Shift for a square cut, " +
      "Esc to cancel.");
    return true;
  }
  const b = cutPoint(world, event.shiftKey);
  const plan = planSplit(zone.range, geo.split.a, b);
  if (!plan.ok) {
    geo.split.b = b;
    geo.split.plan = plan;
    redraw();
    setStatus(plan.reason, true);
    return true;
  }
  cutZone(zone, plan);
  return true;
}

function cutZone(zone, plan) {
  const kind = state.selection.kind;
  pushUndo();
  const id = state.nextTempId;
  state.nextTempId -= 1;
  const {a, b} = splitZones(zone, kind, plan, id);
  replaceShape(kind, zone.id, a);
  state.working[kind].push(b);
  geo.split = null;
  setTool("select");
  refreshAll();
  setStatus(splitDoneText(a, b));
}

// The preview follows the pointer, rebuilt at most once per display frame.
function splitHover(event) {
  if (currentTool() !== "split" || !geo.split || state.drag) return;
  geo.split.last = {world: worldOf(event), shift: event.shiftKey};
  planHover();
}

function planHover() {
  const split = geo.split;
  if (!split || !split.last) return;
  const zone = selectedZone();
  if (!zone) return;
  split.b = cutPoint(split.last.world, split.last.shift);
  if (split.a) {
    split.plan = planSplit(zone.range, split.a, split.b);
    if (split.plan.ok) {
      const lock = {corner: " Locked to a corner.", border: " Locked to the border.", square: " Held square."}[split.b.snap] || "";
      setStatus("Split: blue and gold are the two zones you will get. Click to cut, Shift for a square cut, Esc to cancel." + lock);
    } else {
      setStatus(split.plan.reason, true);
    }
  }
  if (split.frame) return;
  split.frame = requestAnimationFrame(() => {
    if (geo.split) geo.split.frame = 0;
    redraw();
  });
}

function splitLeave() {
  if (!geo.split) return;
  geo.split.b = null;
  geo.split.plan = null;
  geo.split.last = null;
  redraw();
}

function drawSplitPreview(svg, u) {
  const split = geo.split;
  if (!split || currentTool() !== "split") return;
  const {a, b, plan} = split;
  if (a && b && plan) {
    if (plan.ok) {
      svg.appendChild(overlay("polygon", {class: "cut-left", points: viewPoints(plan.left), fill: CUT_COLORS.left,
        "fill-opacity": 0.22}));
      svg.appendChild(overlay("polygon", {class: "cut-right", points: viewPoints(plan.right), fill: CUT_COLORS.right,
        "fill-opacity": 0.22}));
    }
    const color = plan.ok ? "#ffffff" : CUT_COLORS.bad;
    const dash = plan.ok ? {} : {"stroke-dasharray": 6 * u + " " + 4 * u};
    if (plan.crossings.length) {
      const first = plan.crossings[0];
      const last = plan.crossings[plan.crossings.length - 1];
      svg.appendChild(overlay("line", {class: "cut-line", x1: -first.x, y1: -first.y, x2: -last.x, y2: -last.y,
        stroke: color, "stroke-width": 2 * u, ...dash}));
      for (const c of plan.crossings) {
        svg.appendChild(overlay("circle", {class: "cut-crossing", cx: -c.x, cy: -c.y, r: 3 * u, fill: color}));
      }
    } else {
      svg.appendChild(overlay("line", {class: "cut-line", x1: -a.x, y1: -a.y, x2: -b.x, y2: -b.y, stroke: CUT_COLORS.bad,
        "stroke-width": 2 * u, "stroke-dasharray": 6 * u + " " + 4 * u}));
    }
  }
  if (b && b.snap) {
    svg.appendChild(overlay("circle", {class: "cut-snap", cx: -b.x, cy: -b.y, r: 6 * u, fill: "none", stroke: GUIDE_COLOR,
      "stroke-width": 1.5 * u}));
  }
  if (a) {
    svg.appendChild(overlay("circle", {class: "cut-start", cx: -a.x, cy: -a.y, r: 3.5 * u, fill: "#ffffff",
      stroke: CUT_COLORS.bad, "stroke-width": 1.5 * u}));
  }
}

// ---- direction lines ----

function headPile() {
  return PILE_KINDS[pileKindFor(attachedHead())];
}

function startThrow() {
  const shape = selectedShape();
  if (!shape || !isDrawable(kindOf(state.selection.kind))) {
    setStatus("Select an area or pathway first, then draw.", true);
    return;
  }
  const kind = pileKindFor(attachedHead());
  const pile = PILE_KINDS[kind];
  const owner = {kind: state.selection.kind, id: state.selection.id};
  if (state.layers[pile.layer] !== true) switchLayer(pile.layer, true);
  setTool("throw");
  geo.throwing = {kind, owner, points: []};
  refreshAll();
  setStatus("Click points along the direction " + pile.phrase + "; double-click to finish, Esc to cancel.");
}

function throwPress(event, world) {
  const drawing = geo.throwing;
  const shape = drawing ? selectedShape(drawing.owner) : null;
  if (!drawing) return true;
  const held = shape ? heldNear(world, pointsOf(shape), kindOf(drawing.owner.kind).geometry === "polygon") : world;
  const last = drawing.points[drawing.points.length - 1];
  // The second press of the double-click that finishes the line adds no point of its own.
  if (last && Math.hypot(held.x - last.x, held.y - last.y) / unit() < DRAG_SLOP) return true;
  drawing.points.push({x: round3(held.x), y: round3(held.y), phi: 0});
  redraw();
  setStatus("Throw line: " + drawing.points.length + " point(s). Double-click to finish, Esc to cancel.");
  return true;
}

function finishThrow() {
  const drawing = geo.throwing;
  if (currentTool() !== "throw" || !drawing) return;
  const pile = PILE_KINDS[drawing.kind];
  if (drawing.points.length < 2) {
    setStatus("A " + pile.noun + " needs at least 2 points.", true);
    return;
  }
  const shape = selectedShape(drawing.owner);
  if (!shape) {
    setStatus("Select the area or pathway it belongs to first.", true);
    return;
  }
  pushUndo();
  const line = {range: drawing.points};
  const ref = newLineRef(shape, pile.key);
  if (ref !== null) line.ref = ref;
  if (!Array.isArray(shape[pile.key])) shape[pile.key] = [];
  shape[pile.key].push(line);
  setTool("select");
  state.selection = {...drawing.owner, line: {index: shape[pile.key].length - 1, pileKey: pile.key}};
  refreshAll();
  setStatus(pile.label + " added (" + line.range.length + " points). Nothing is saved until you press Save changes.");
}

function drawLineInProgress(svg, u) {
  const drawing = geo.throwing;
  if (!drawing || currentTool() !== "throw" || !drawing.points.length) return;
  const color = PILE_KINDS[drawing.kind].color;
  svg.appendChild(overlay("polyline", {class: "line-draft", points: viewPoints(drawing.points), fill: "none", stroke: color,
    "stroke-width": 3.2 * u, "stroke-dasharray": 6 * u + " " + 4 * u, "stroke-linecap": "round"}));
  for (const p of drawing.points) svg.appendChild(overlay("circle", {cx: -p.x, cy: -p.y, r: 2.4 * u, fill: color}));
}

function deleteThrowLine() {
  const sel = state.selection;
  const shape = selectedShape();
  if (!shape || !sel.line || !Array.isArray(shape[sel.line.pileKey]) || !shape[sel.line.pileKey][sel.line.index]) {
    setStatus("Select a direction line first.", true);
    return;
  }
  const pile = PILE_KINDS[pileKindOfKey(sel.line.pileKey)];
  pushUndo();
  shape[sel.line.pileKey].splice(sel.line.index, 1);
  state.selection = {kind: sel.kind, id: sel.id};
  refreshAll();
  setStatus(pile.label + " removed. Press Save changes to write it to the robot.");
}

// ---- zone size ----

function resizeZone(grow) {
  const shape = selectedShape();
  if (!shape) return;
  if (kindOf(state.selection.kind).geometry !== "polygon" || !Array.isArray(shape.range)) {
    setStatus("Only zones can be resized.", true);
    return;
  }
  const step = resizeStep(Boolean(state.metric));
  const result = resizedOutline(shape.range, step.metres, grow);
  if (result.refused) {
    setStatus(result.refused, true);
    return;
  }
  const record = linkLines() ? recordLines(shape, shape.range) : null;
  pushUndo();
  shape.range = result.points;
  followLines(shape, shape.range, record);
  refreshAll();
  const name = shape.name ? String(shape.name) : "the zone";
  setStatus((grow ? "Grew " : "Shrank ") + name + " by " + step.text + " — " + zoneReadout(shape.range, Boolean(state.metric)));
}

function zoneSizeGroup(container) {
  const zone = selectedZone();
  container.replaceChildren();
  if (!zone) return;
  const metric = Boolean(state.metric);
  const step = resizeStep(metric);
  const readout = document.createElement("span");
  readout.className = "zone-readout";
  readout.textContent = zoneReadout(pointsOf(zone), metric);
  const button = (id, text, title, grow) => {
    const b = document.createElement("button");
    b.type = "button";
    b.id = id;
    b.textContent = text;
    b.title = title;
    b.addEventListener("click", () => resizeZone(grow));
    return b;
  };
  const unitWord = metric ? "1 cm" : "1 inch";
  container.append(readout, " ", button("zoneGrow", step.grow, "Grow the whole outline by " + unitWord, true), " ",
    button("zoneShrink", step.shrink, "Shrink the whole outline by " + unitWord, false));
}

// The tools' own controls, refreshed with the page's.
function refreshToolControls() {
  const pile = headPile();
  const add = $("throwLine");
  add.textContent = "+ " + pile.label;
  add.title = "Draw a " + pile.noun + " on the selected area or pathway: click points, double-click to finish";
  const remove = $("deleteThrow");
  remove.textContent = "Delete " + pile.noun;
  remove.title = "Delete the selected " + pile.noun;
  zoneSizeGroup($("zoneSize"));
}

// ---- the hooks ----

function abandonTools(newTool) {
  if (newTool !== "throw") geo.throwing = null;
  geo.split = null;
}

function escapeTools() {
  if (state.tool === "split") {
    setTool("select");
    redraw();
    setStatus("Split canceled.");
    return true;
  }
  if (state.tool === "throw") {
    setTool("select");
    redraw();
    setStatus("Throw line canceled.");
    return true;
  }
  return false;
}

Object.assign(toolHooks, {
  press: toolPress,
  drawOverlays: drawToolOverlays,
  abandon: abandonTools,
  throwLine: startThrow,
  deleteThrowLine,
  split: startSplit,
  refresh: refreshToolControls,
  escape: escapeTools,
  drag: toolDrag,
  release: toolRelease,
  moveShape: toolMoveShape,
});

(() => {
  const svg = $("drawing");
  svg.addEventListener("pointermove", splitHover);
  svg.addEventListener("pointerleave", splitLeave);
  svg.addEventListener("dblclick", finishThrow);
  const shiftChanged = (event) => {
    if (event.key !== "Shift" || !geo.split || !geo.split.last) return;
    geo.split.last.shift = event.type === "keydown";
    planHover();
  };
  document.addEventListener("keydown", shiftChanged);
  document.addEventListener("keyup", shiftChanged);
})();
