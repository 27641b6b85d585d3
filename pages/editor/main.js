// The map editor page: the working copy of the robot's yard map with its history, the view
// and the drawing, selection and the move tool, adding, deleting, naming and switching
// zones, Save and Combine, the job lock, the core picker and the sign-in card. Edits stay in
// the page until Save; every robot, cloud and owner text goes in as text.

const $ = (id) => document.getElementById(id);
const SVG_NS = "http://www.w3.org/2000/svg";

// Every control the job lock disables (the header Save locks with them).
const EDIT_IDS = ["toolSelect", "toolMove", "toolAddv", "toolDelv", "throwLine", "addShape", "outline", "split",
  "combine", "deleteShape", "deleteThrow", "onOff", "settings", "save", "undo", "redo"];

const state = {
  working: {},
  baseline: "{}",
  kinds: [],
  selection: null,  // {kind, id} and, for a direction line, line: {index, pileKey}
  tool: "select",
  view: {x: -15, y: -15, w: 30, h: 30},
  drag: null,
  history: new History(),
  nextTempId: -1,
  core: null,
  cores: [],
  job: null,
  signedIn: false,
  email: "",
  layers: {},
  saving: false,
  spaceTool: null,  // the tool to go back to when Space is let go
  lastWidth: 0,
  pendingFit: null,  // bounds waiting for the drawing's first real size
};

// What the geometry tools and settings sheets plug in. A control whose hook is absent stays
// disabled; a hook that is present decides for itself.
const toolHooks = {
  press: null,            // (tool, event, hit, world) => true when it took the press
  drawOverlays: null,     // (svg, unit) direction lines, handles, guides, split preview
  abandon: null,          // (newTool) drops a line being drawn or a split in progress
  throwLine: null,
  deleteThrowLine: null,
  split: null,
  settings: null,
  refresh: null,          // () the tools' own controls: direction-line buttons, the "Zone size" group
  drag: null,             // (drag, event) a pointer move of one of the tools' own drags
  release: null,          // (drag, event) its end
  moveShape: null,        // (original, dx, dy) a whole-shape move's result
  escape: null,           // () => true when it took the Escape key
};

// What the side panel and the backups card provide (their own script sets these).
const panelHooks = {
  drawUnder: null,   // (svg, unit) the aerial photo
  drawOver: null,    // (svg, unit) the robot position
  refresh: null,     // rebuilds the side panel
  setupLayers: null, // after each status read
  loadAerial: null,
  loadBackups: null,
  lockChanged: null,
};

function kindOf(key) {
  return state.kinds.find((k) => k.key === key) || {key, label: key, geometry: "polygon"};
}

function locked() {
  return Boolean(state.job && state.job.active);
}

function isDirty() {
  return JSON.stringify(state.working) !== state.baseline;
}

function setStatus(text, error = false) {
  const line = $("status");
  line.textContent = text;
  line.classList.toggle("err", Boolean(error));
}

function reasonOf(error) {
  return error && error.message ? error.message : String(error);
}

// ---- requests ----

// One route of the family; the chosen core goes with every request but the sign-in, and
// every answer is read as JSON whatever its status (one that is not JSON throws).
async function api(route, {method = "GET", body = null, withCore = true} = {}) {
  let url = "api/terrasculpt/" + route;
  const options = {method};
  if (method === "GET") {
    if (withCore && state.core) url += (url.includes("?") ? "&" : "?") + "serial=" + encodeURIComponent(state.core);
  } else {
    options.json = {...(body || {})};
    if (withCore && state.core) options.json.serial = state.core;
  }
  const reply = await requestJson(url, options);
  if (!reply.json) throw new Error("the service answered HTTP " + reply.status + ", not in JSON");
  return reply.data;
}

// The error text of an answer, or null.
function errorOf(answer) {
  if (!answer || typeof answer !== "object") return "the service gave no answer";
  return answer.error !== undefined && answer.error !== null ? String(answer.error) : null;
}

// A route's answer, a failed request arriving as {error}.
async function ask(route, options) {
  try {
    return await api(route, options);
  } catch (error) {
    return {error: reasonOf(error)};
  }
}

// ---- view ----

function drawingSize() {
  const box = $("drawing").getBoundingClientRect();
  return {w: box.width, h: box.height};
}

// Metres per screen pixel.
function unit() {
  const {w} = drawingSize();
  const width = w > 50 ? w : state.lastWidth || 0;
  return width > 0 ? state.view.w / width : 1;
}

// Fits the view to world bounds in the drawing's aspect; waits for a real size when there is none.
function setView(box) {
  const {w, h} = drawingSize();
  if (w <= 50 || h <= 50) {
    state.pendingFit = box;
    state.view = viewOf(box);
    return;
  }
  state.pendingFit = null;
  state.view = fitAspect(viewOf(box), w / h);
}

function fitMap() {
  setView(bounds(state.working));
  redraw();
}

// A real size change keeps the scale and the centre, so the drawing's aspect holds.
function drawingResized() {
  const {w, h} = drawingSize();
  if (w <= 50 || h <= 50) return;
  if (state.pendingFit) {
    state.lastWidth = w;
    setView(state.pendingFit);
  } else {
    const scale = state.lastWidth > 0 ? state.view.w / state.lastWidth : state.view.w / w;
    const cx = state.view.x + state.view.w / 2;
    const cy = state.view.y + state.view.h / 2;
    state.lastWidth = w;
    state.view = {x: cx - (w * scale) / 2, y: cy - (h * scale) / 2, w: w * scale, h: h * scale};
  }
  redraw();
}

// The view point under a pointer event.
function viewPoint(event) {
  const box = $("drawing").getBoundingClientRect();
  const u = unit();
  return {x: state.view.x + (event.clientX - box.left) * u, y: state.view.y + (event.clientY - box.top) * u};
}

function zoomBy(factor, vx, vy) {
  const cx = vx === undefined ? state.view.x + state.view.w / 2 : vx;
  const cy = vy === undefined ? state.view.y + state.view.h / 2 : vy;
  state.view = zoomAbout(state.view, factor, cx, cy);
  redraw();
}

// Centres the view on a world point, keeping the zoom.
function centreOn(x, y) {
  state.view = {...state.view, x: -x - state.view.w / 2, y: -y - state.view.h / 2};
  redraw();
}

function frameShapeOf(selection) {
  const box = frameBox(selectedShape(selection));
  if (box) setView(box);
}

// ---- selection ----

function selectedShape(selection = state.selection) {
  if (!selection) return null;
  return shapesOf(state.working, selection.kind).find((s) => s && s.id === selection.id) || null;
}

function select(kind, id) {
  state.selection = {kind, id};
}

// After the map changed under it: a gone shape clears the selection, a gone line falls back to its shape.
function keepSelectionValid() {
  const shape = selectedShape();
  if (!shape) {
    state.selection = null;
    return;
  }
  const line = state.selection.line;
  if (line && !(Array.isArray(shape[line.pileKey]) && shape[line.pileKey][line.index])) {
    state.selection = {kind: state.selection.kind, id: state.selection.id};
  }
}

function replaceShape(kind, id, shape) {
  const list = shapesOf(state.working, kind);
  const at = list.findIndex((s) => s && s.id === id);
  if (at >= 0) list[at] = shape;
}

// ---- drawing ----

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function viewPoints(points) {
  return points.map((p) => -p.x + "," + -(typeof p.y === "number" ? p.y : 0)).join(" ");
}

function shapeElement(kindKey, shape, u, selected) {
  const kind = kindOf(kindKey);
  const color = kindColor(kindKey);
  const points = pointsOf(shape).filter((p) => typeof p.x === "number");
  const stroke = (selected ? 2.6 : 1.5) * u;
  const common = {"data-kind": kindKey, "data-id": shape.id, class: "shape" + (selected ? " selected" : "")};
  let element = null;
  if (kind.geometry === "point") {
    if (!points.length) return null;
    element = svgElement("circle", {...common, cx: -points[0].x, cy: -(points[0].y || 0), r: 4.5 * u, fill: color,
      stroke: color, "stroke-width": stroke});
  } else if (kind.geometry === "line") {
    if (points.length < 2) return null;
    element = svgElement("polyline", {...common, points: viewPoints(points), fill: "none", stroke: color,
      "stroke-width": stroke, "stroke-linejoin": "round", "stroke-linecap": "round"});
  } else {
    if (points.length < 3) return null;
    element = svgElement("polygon", {...common, points: viewPoints(points), fill: color + (selected ? "55" : "22"),
      stroke: color, "stroke-width": stroke, "stroke-linejoin": "round"});
  }
  if (shape.enable === false) {
    element.setAttribute("opacity", "0.3");
    element.setAttribute("stroke-dasharray", 4 * u + " " + 3 * u);
  }
  const title = svgElement("title", {});
  title.textContent = kind.label + ": " + shapeName(shape);
  element.appendChild(title);
  return element;
}

// Rebuilds the whole drawing: photo, shapes in document order, the tools' overlays, the robot.
function redraw() {
  const svg = $("drawing");
  const v = state.view;
  svg.setAttribute("viewBox", [v.x, v.y, v.w, v.h].join(" "));
  svg.replaceChildren();
  const u = unit();
  if (panelHooks.drawUnder) panelHooks.drawUnder(svg, u);
  const map = state.working && typeof state.working === "object" ? state.working : {};
  for (const key of Object.keys(map)) {
    if (state.layers[key] === false || !Array.isArray(map[key])) continue;
    for (const shape of map[key]) {
      if (!shape || typeof shape !== "object") continue;
      const selected = Boolean(state.selection && state.selection.kind === key && state.selection.id === shape.id);
      const element = shapeElement(key, shape, u, selected);
      if (element) svg.appendChild(element);
    }
  }
  if (toolHooks.drawOverlays) toolHooks.drawOverlays(svg, u);
  if (panelHooks.drawOver) panelHooks.drawOver(svg, u);
}

// ---- controls ----

function enable(id, on) {
  const element = $(id);
  if (element) element.disabled = !on;
}

// Each control as the selection, the history and the dirty test give it; the lock overrides all.
function refreshControls() {
  const shape = selectedShape();
  const sel = state.selection;
  const dirty = isDirty();
  for (const id of ["toolSelect", "toolMove", "toolAddv", "toolDelv", "addShape", "outline"]) enable(id, true);
  enable("throwLine", Boolean(toolHooks.throwLine));
  enable("deleteThrow", Boolean(toolHooks.deleteThrowLine) && Boolean(sel && sel.line));
  enable("split", Boolean(toolHooks.split) && Boolean(shape) && kindOf(sel.kind).geometry === "polygon");
  enable("settings", Boolean(toolHooks.settings) && Boolean(shape) && SETTINGS_KINDS.includes(sel.kind));
  enable("combine", Boolean(shape) && sel.kind === "areas" && !sel.line && !dirty);
  enable("deleteShape", Boolean(shape));
  const switchable = Boolean(shape) && (sel.kind === "nogozones" || sel.kind === "novisionzones") && "enable" in shape;
  enable("onOff", switchable);
  const onOff = $("onOff");
  onOff.textContent = !switchable ? "On / Off" : shape.enable === false ? "Off — turn on" : "On — turn off";
  onOff.classList.toggle("warn", switchable && shape.enable === false);
  enable("save", dirty && !state.saving);
  $("save").classList.toggle("dirty", dirty);
  enable("undo", state.history.canUndo);
  enable("redo", state.history.canRedo);
  const header = $("headerSave");
  const wasShown = !header.classList.contains("hidden");
  header.classList.toggle("hidden", !dirty);
  header.disabled = !dirty || state.saving;
  if (dirty && !wasShown) {
    header.classList.remove("pulse");
    void header.offsetWidth;  // restarts the animation
    header.classList.add("pulse");
  }
  const name = $("name");
  name.disabled = !shape;
  if (document.activeElement !== name) name.value = shape ? String(shape.name ?? "") : "";
  if (toolHooks.refresh) toolHooks.refresh();
  if (locked()) {
    for (const id of EDIT_IDS) enable(id, false);
    header.disabled = true;
  }
  for (const button of document.querySelectorAll("[data-tool]")) {
    button.classList.toggle("active", button.dataset.tool === currentTool());
  }
  $("combine").classList.toggle("active", state.tool === "combine");
  const box = $("mapbox");
  box.dataset.tool = currentTool();
}

function currentTool() {
  return state.spaceTool !== null ? "pan" : state.tool;
}

function refreshAll() {
  refreshControls();
  if (panelHooks.refresh) panelHooks.refresh();
  redraw();
}

function setTool(tool) {
  if (toolHooks.abandon) toolHooks.abandon(tool);
  state.tool = tool;
  refreshControls();
}

// ---- history ----

function pushUndo() {
  state.history.push(JSON.stringify(state.working));
}

function stepHistory(redo) {
  const current = JSON.stringify(state.working);
  const text = redo ? state.history.redo(current) : state.history.undo(current);
  if (text === null) return;
  state.working = JSON.parse(text);
  keepSelectionValid();
  refreshAll();
  setStatus(redo ? "Redid a change." : "Undid a change.");
}

// ---- pointer ----

function onPointerDown(event) {
  if (event.button !== 0) return;
  const svg = $("drawing");
  const target = event.target.closest ? event.target.closest("[data-kind]") : null;
  const hit = target ? {kind: target.dataset.kind, id: shapeIdOf(target)} : null;
  const tool = currentTool();
  const world = (() => {
    const v = viewPoint(event);
    return {x: -v.x, y: -v.y};
  })();
  if (tool === "combine" && hit) {
    combinePick(hit);
    return;
  }
  // The lock keeps the pan tool; a press on something that could be dragged says why it stays put.
  if (locked() && (hit || (event.target.closest && event.target.closest("[data-handle]")))) setStatus(LOCKED_PRESS);
  if ((tool === "select" || tool === "move") && hit) {
    if (toolHooks.press && toolHooks.press(tool, event, hit, world)) return;
    select(hit.kind, hit.id);
    const shape = selectedShape();
    setStatus(kindOf(hit.kind).label + ": " + shapeName(shape));
    if (tool === "move" && isDrawable(kindOf(hit.kind)) && !locked()) {
      state.drag = {type: "move", kind: hit.kind, id: hit.id, x0: event.clientX, y0: event.clientY, u: unit(),
        original: copyOf(shape), started: false};
      svg.setPointerCapture(event.pointerId);
    }
    refreshAll();
    return;
  }
  if (tool !== "pan" && toolHooks.press && toolHooks.press(tool, event, hit, world)) return;
  if (tool === "throw" || tool === "split") return;
  state.drag = {type: "pan", x0: event.clientX, y0: event.clientY, view: {...state.view}, u: unit()};
  $("mapbox").classList.add("grabbing");
  svg.setPointerCapture(event.pointerId);
}

function shapeIdOf(element) {
  const text = element.dataset.id;
  const number = Number(text);
  return text !== "" && Number.isFinite(number) ? number : text;
}

function onPointerMove(event) {
  const drag = state.drag;
  if (!drag) return;
  const dx = event.clientX - drag.x0;
  const dy = event.clientY - drag.y0;
  if (drag.type === "pan") {
    state.view = {...drag.view, x: drag.view.x - dx * drag.u, y: drag.view.y - dy * drag.u};
    redraw();
    return;
  }
  if (drag.type !== "move") {
    if (toolHooks.drag) toolHooks.drag(drag, event);
    return;
  }
  if (!drag.started) {
    if (Math.hypot(dx, dy) < DRAG_SLOP) return;
    drag.started = true;
    pushUndo();
  }
  drag.moved = (toolHooks.moveShape || movedShape)(drag.original, -dx * drag.u, -dy * drag.u);
  replaceShape(drag.kind, drag.id, drag.moved);
  redraw();
}

function onPointerUp(event) {
  const drag = state.drag;
  state.drag = null;
  $("mapbox").classList.remove("grabbing");
  if (drag && drag.type !== "move" && drag.type !== "pan" && toolHooks.release) toolHooks.release(drag, event);
  if (!drag || drag.type !== "move" || !drag.started) return;
  const before = pointsOf(drag.original)[0];
  const after = drag.moved ? pointsOf(drag.moved)[0] : before;
  const distance = before && after ? Math.hypot(after.x - before.x, after.y - before.y) : 0;
  const name = drag.original.name ? String(drag.original.name) : "that shape";
  refreshAll();
  setStatus("Moved " + name + " " + fixedText(distance, 2) + " m. Ctrl+Z puts it back.");
}

function onWheel(event) {
  event.preventDefault();
  const v = viewPoint(event);
  zoomBy(event.deltaY > 0 ? 1.12 : 0.89, v.x, v.y);
}

// ---- adding, deleting, naming, switching ----

function addShape(key) {
  const kind = kindOf(key);
  const template = templateFor(state.working, state.kinds, kind);
  if (!template) {
    setStatus("Nothing to base a new " + kind.label.toLowerCase() + " on yet.", true);
    return;
  }
  const cx = -(state.view.x + state.view.w / 2);
  const cy = -(state.view.y + state.view.h / 2);
  const s = Math.min(6, Math.max(1.5, state.view.w * 0.06));
  const id = state.nextTempId;
  state.nextTempId -= 1;
  const shape = newShape(template, kind, id, newOutline(kind.geometry, $("outline").value, cx, cy, s));
  pushUndo();
  if (!Array.isArray(state.working[key])) state.working[key] = [];
  state.working[key].push(shape);
  select(key, id);
  refreshAll();
  setStatus("Added a " + kind.label.toLowerCase() + " in the middle of the view. Drag it into place, then Save.");
}

function deleteSelected() {
  const shape = selectedShape();
  if (!shape) return;
  pushUndo();
  const list = shapesOf(state.working, state.selection.kind);
  list.splice(list.indexOf(shape), 1);
  state.selection = null;
  refreshAll();
  setStatus("Deleted (not saved). Undo to bring it back, or Save to commit.");
}

function toggleEnable() {
  const shape = selectedShape();
  if (!shape) return;
  pushUndo();
  shape.enable = shape.enable === false;
  const name = shape.name ? String(shape.name) : "Zone";
  refreshAll();
  setStatus(name + (shape.enable ? " turned on." : " turned off.") + " Use Save to commit it to the robot.");
}

// ---- save ----

async function saveAll() {
  if (state.saving) return;
  const ops = operationList(state.working, JSON.parse(state.baseline), state.kinds);
  if (!ops.length) {
    setStatus("No changes to save.");
    return;
  }
  const n = ops.length;
  if (!window.confirm("Save " + n + " change(s) to the robot? A backup is taken first.")) return;
  state.saving = true;
  refreshControls();
  try {
    await runSave(ops);
  } finally {
    state.saving = false;
    refreshControls();
  }
}

async function runSave(ops) {
  const n = ops.length;
  setStatus("Backing up, then saving " + n + " change(s)…");
  const backup = await ask("autobackup", {method: "POST", body: {}});
  const backupError = errorOf(backup);
  if (backupError !== null) {
    setStatus("Backup failed, nothing saved: " + backupError, true);
    return;
  }
  if (backup.backup && backup.backup.skipped) setStatus("Note: " + backup.backup.reason + " Saving anyway…");
  const sentences = [];
  for (let done = 0; done < n; done += 1) {
    const op = ops[done];
    let answer;
    if (op.op === "split") {
      setStatus('Saving "' + op.label + '" and copying its settings from the zone it was cut from…');
      answer = await ask("split-save", {method: "POST", body: {obj: op.obj, from: op.from}});
    } else if (op.op === "delete") {
      answer = await ask("delete", {method: "POST", body: {type: op.type, id: op.id}});
    } else {
      answer = await ask("save", {method: "POST", body: {type: op.type, obj: op.obj}});
    }
    const error = errorOf(answer);
    if (error !== null) {
      await loadMap();
      await loadBackups();
      setStatus("Saved " + done + "/" + n + "; failed on " + op.label + ": " + error + ". Reloading.", true);
      return;
    }
    if (op.op === "split") sentences.push(splitOutcome(op.label, answer.result));
  }
  const reread = await loadMap();
  await loadBackups();
  if (!reread.ok) {
    setStatus("Saved " + n + " change(s), but the map could not be read back: " + reread.error, true);
    return;
  }
  setStatus(["Saved " + n + " change(s). Verified against a fresh read.", ...sentences].join(" "));
}

// ---- combine ----

function startCombine() {
  const shape = selectedShape();
  if (!shape || state.selection.kind !== "areas" || state.selection.line) {
    setStatus("Select the zone you want to KEEP first.", true);
    return;
  }
  setTool("combine");
  setStatus('Combine: now click the zone to absorb into "' + shapeName(shape) + '". It must touch it. Press Escape to cancel.');
}

async function combinePick(hit) {
  const keeper = selectedShape();
  if (!keeper) {
    setTool("select");
    return;
  }
  if (hit.kind !== "areas") {
    setStatus("Combine only joins two work areas.", true);
    return;
  }
  if (hit.id === keeper.id) {
    setStatus("Click a DIFFERENT zone to absorb.", true);
    return;
  }
  const absorbed = shapesOf(state.working, "areas").find((s) => s && s.id === hit.id);
  setTool("select");
  const keeperName = shapeName(keeper);
  const absorbedName = shapeName(absorbed);
  setStatus("Checking whether those two can be combined…");
  const plan = await ask("merge/plan", {method: "POST", body: {keep: keeper.id, absorb: hit.id}});
  const planError = errorOf(plan);
  if (planError !== null) {
    setStatus(planError, true);
    return;
  }
  if (!window.confirm(combineConfirmText(keeperName, absorbedName, plan.merge))) {
    setStatus("Combine canceled.");
    return;
  }
  setStatus("Combining on the robot…");
  const merged = await ask("merge", {method: "POST", body: {keep: keeper.id, absorb: hit.id}});
  const mergeError = errorOf(merged);
  if (mergeError !== null) {
    setStatus(mergeError, true);
    return;
  }
  await loadMap();
  await loadBackups();
  if (shapesOf(state.working, "areas").some((s) => s && s.id === keeper.id)) select("areas", keeper.id);
  refreshAll();
  setStatus(combineReport(keeperName, merged.merge));
}

// ---- loading ----

async function loadMap() {
  setStatus("Reading the map from the robot…");
  let result;
  try {
    const answer = await api("map");
    const error = errorOf(answer);
    if (error !== null) {
      setStatus(error, true);
      result = {ok: false, error};
    } else {
      state.working = answer.map && typeof answer.map === "object" && !Array.isArray(answer.map) ? answer.map : {};
      state.baseline = JSON.stringify(state.working);
      state.selection = null;
      state.history.clear();
      state.drag = null;
      setView(bounds(state.working));
      refreshAll();
      setStatus(loadedText(locked()));
      result = {ok: true};
    }
  } catch (error) {
    setStatus("Could not load the map: " + reasonOf(error), true);
    result = {ok: false, error: reasonOf(error)};
  }
  $("cover").classList.add("hidden");
  return result;
}

function loadBackups() {
  return panelHooks.loadBackups ? panelHooks.loadBackups() : Promise.resolve();
}

function loadAerial() {
  if (panelHooks.loadAerial) panelHooks.loadAerial();
}

async function reloadAll() {
  if (isDirty() && !window.confirm("Discard unsaved edits and reload?")) return;
  await loadMap();
  loadAerial();
  await loadBackups();
}

// ---- job lock ----

function renderNotice() {
  const notice = jobNotice(state.job);
  const bar = $("notice");
  bar.className = "notice " + notice.tone;
  bar.replaceChildren();
  if (notice.bold) {
    const strong = document.createElement("strong");
    strong.textContent = notice.bold;
    bar.appendChild(strong);
  }
  bar.appendChild(document.createTextNode(notice.rest));
  if (notice.link) {
    const link = document.createElement("a");
    link.href = notice.link.href;
    link.textContent = notice.link.text;
    bar.append(notice.link.before, link, notice.link.after);
  }
}

function applyJob(job) {
  if (!job || typeof job !== "object" || errorOf(job) !== null) return;
  const change = jobChange(state.job, job);
  state.job = job;
  renderNotice();
  if (locked() && state.tool !== "pan") setTool("pan");
  refreshControls();
  if (panelHooks.lockChanged) panelHooks.lockChanged();
  if (change) setStatus(change.text, change.error);
}

async function pollJob() {
  try {
    applyJob(await api("jobstate"));
  } catch (error) {
    // a failed poll keeps the last answer
  }
}

// ---- status, cores, sign-in ----

function applyStatus(status) {
  state.signedIn = Boolean(status.signedIn);
  state.email = status.email ? String(status.email) : "";
  $("email").textContent = state.email;
  state.kinds = kindList(status.types);
  state.cores = Array.isArray(status.cores) ? status.cores.filter((c) => c && typeof c === "object") : [];
  const listed = state.cores.some((c) => c.serial === state.core);
  if (!listed) state.core = status.serial || (state.cores[0] ? state.cores[0].serial : null) || null;
  buildCorePicker();
  buildAddMenu();
  if (panelHooks.setupLayers) panelHooks.setupLayers();
}

// The head of the chosen core: its attached head, else the mower.
function attachedHead() {
  const core = state.cores.find((c) => c.serial === state.core);
  return core && core.attached ? String(core.attached) : "mower";
}

function buildCorePicker() {
  const picker = $("core");
  picker.replaceChildren();
  for (const core of state.cores) {
    const option = document.createElement("option");
    option.value = String(core.serial);
    option.textContent = String(core.name || core.serial);
    picker.appendChild(option);
  }
  if (state.core) picker.value = state.core;
  picker.classList.toggle("hidden", state.cores.length <= 1);
}

function buildAddMenu() {
  const menu = $("addShape");
  menu.replaceChildren();
  const first = document.createElement("option");
  first.value = "";
  first.textContent = "Add shape…";
  menu.appendChild(first);
  for (const kind of state.kinds.filter(isDrawable)) {
    const option = document.createElement("option");
    option.value = kind.key;
    option.textContent = "Add " + kind.label.toLowerCase();
    menu.appendChild(option);
  }
}

async function switchCore(serial) {
  state.core = serial;
  setStatus("Switching core…");
  await pollJob();
  await loadMap();
  loadAerial();
  await loadBackups();
}

function showSignIn() {
  $("signin").classList.remove("hidden");
  const email = $("signinEmail");
  email.value = state.email;
  (email.value ? $("signinPassword") : email).focus();
}

async function signIn() {
  const email = $("signinEmail").value.trim();
  const password = $("signinPassword").value;
  const error = $("signinError");
  if (!email || !password) {
    error.textContent = "Enter your Yarbo email and password.";
    return;
  }
  const button = $("signinButton");
  button.disabled = true;
  button.classList.add("busy");
  button.textContent = "Signing in…";
  error.textContent = "";
  let answer;
  try {
    answer = await api("login", {method: "POST", body: {email, password}, withCore: false});
  } catch (failure) {
    answer = {ok: false, error: "network error"};
  }
  if (!answer || !answer.ok) {
    button.disabled = false;
    button.classList.remove("busy");
    button.textContent = "Sign in";
    error.textContent = answer && answer.error ? String(answer.error) : "Sign-in failed.";
    return;
  }
  $("signin").classList.add("hidden");
  setStatus("Signed in. Loading your map…");
  try {
    applyStatus(await api("status"));
  } catch (failure) {
    // the map still loads on the core it knows
  }
  await loadMap();
  loadAerial();
  await loadBackups();
}

async function signOut() {
  try {
    await api("logout", {method: "POST", body: {}});
  } finally {
    window.location.href = "/settings";
  }
}

// ---- help ----

const HELP_ROWS = [
  ["Zoom", "Scroll on the map, or use + and − at the bottom right."],
  ["Fit", "Fit brings the whole map back into view."],
  ["Pan", "Pan, or hold Space, or drag empty map in most tools."],
  ["Side panel", "Fold the layers and shapes list with its toggle to give the map more room."],
  ["Select", "Click a shape to select it; nothing moves."],
  ["Move", "Drag a selected shape to move all of it."],
  ["Add and Remove point", "Click an edge to add a point, or a point to remove it."],
  ["Snapping", "A dragged point snaps to nearby points, with a guide; hold Alt to place it freely."],
  ["Starting outline", "Square or Circle picks the outline of a new zone."],
  ["Resize", "Hold Shift while dragging a point to grow or shrink the whole shape evenly."],
  ["Naming", "Select a shape and type its name in the name box."],
  ["Settings", "Per-area and per-pathway settings, written at once with Apply."],
  ["On / Off", "Turns a no-go or no-vision zone on or off."],
  ["Zone size", "Grows or shrinks the selected zone a step at a time."],
  ["Split", "Cut the selected zone in two along a line."],
  ["Joined borders", "Drag an orange ring on a shared border to bend it; both zones follow."],
  ["Combine", "Select the zone to keep, press Combine, then click a touching zone to absorb it."],
  ["Delete shape", "Removes the selected shape from the working copy."],
  ["Direction lines", "Throw and blowing lines stay within 3 m of their area or pathway."],
  ["Undo and Redo", "Ctrl+Z undoes, Ctrl+Y or Ctrl+Shift+Z redoes."],
  ["Save changes", "Writes only what changed, one shape at a time, after a backup."],
  ["Backups", "Back up, keep, rename and restore robot-side backups from the card at the top right."],
  ["Job lock", "While Yarbo works, editing is locked; you can still look around."],
];

function openHelp() {
  const rows = $("helpRows");
  if (!rows.childElementCount) {
    for (const [topic, text] of HELP_ROWS) {
      const term = document.createElement("dt");
      term.textContent = topic;
      const detail = document.createElement("dd");
      detail.textContent = text;
      rows.append(term, detail);
    }
  }
  $("helpSheet").classList.remove("hidden");
  $("helpClose").focus();
}

function closeHelp() {
  $("helpSheet").classList.add("hidden");
}

// ---- keys ----

function inTextField(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || element.isContentEditable;
}

function onKeyDown(event) {
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && (key === "z" || key === "y")) {
    event.preventDefault();
    stepHistory(key === "y" || event.shiftKey);
    return;
  }
  if (event.key === "Escape") {
    if (!$("helpSheet").classList.contains("hidden")) {
      closeHelp();
      return;
    }
    if (state.tool === "combine") {
      setTool("select");
      setStatus("Combine canceled.");
      return;
    }
    if (toolHooks.escape) toolHooks.escape();
    return;
  }
  if (event.code === "Space" && !event.repeat && !inTextField(document.activeElement)) {
    event.preventDefault();
    if (state.spaceTool === null) {
      state.spaceTool = state.tool;
      refreshControls();
    }
  }
}

function onKeyUp(event) {
  if (event.code === "Space" && state.spaceTool !== null) {
    state.spaceTool = null;
    refreshControls();
  }
}
