// The aerial photo under the grid: its placement from the service, its credit, diagnostics and
// note, and align mode, in which the owner drags or nudges the photo into place and saves the
// offset for the robot shown. Only the photo ever moves; the unsaved shift is never stored
// until Save.

const ALIGN_HINT_KEY = "align-hint";
const NO_FIX_NOTE = "The aerial photo of your map appears here automatically once the robot has worked enough for " +
  "Corvale to locate your yard, usually after a job or two. Until then the map will not have an aerial view.";
const aerialDrag = {at: null};  // the shift when the drag began

function pageRobot() {
  return new URLSearchParams(location.search).get("robot");
}

async function loadAerial() {
  if (!servedPage()) return;
  let placement;
  try {
    const reply = await requestJson("api/aerial" + location.search);
    if (!reply.ok) return;
    placement = reply.data;
  } catch (error) {
    return;  // a failed request changes nothing
  }
  VIEW.aerial = placement && typeof placement === "object" ? placement : null;
  showAerialParts();
  drawMap();
}

function canAlign() {
  const placement = VIEW.aerial;
  return Boolean(placement && placement.available && placement.canAlign);
}

function savedOffset() {
  const placement = VIEW.aerial || {};
  return {east: Number(placement.offsetEast) || 0, north: Number(placement.offsetNorth) || 0};
}

function showAerialParts() {
  const placement = VIEW.aerial || {};
  const available = Boolean(placement.available);
  showIf("toggleAerial", available);
  showIf("alignAerial", canAlign());
  const saved = savedOffset();
  const hint = document.getElementById("alignHint");
  if (hint) {
    hint.classList.toggle("hidden", !(canAlign() && VIEW.layers.aerial && !saved.east && !saved.north &&
      pageStore.get("corvale-align-hint-dismissed") !== ALIGN_HINT_KEY));
  }
  const credit = document.getElementById("aerialCredit");
  credit.textContent = placement.caption || "";
  credit.classList.toggle("hidden", !(available && placement.caption && VIEW.layers.aerial));
  const debug = document.getElementById("aerialDebug");
  debug.textContent = placement.debug ? JSON.stringify(placement.debug, null, 1) : "";
  debug.classList.toggle("hidden", !placement.debug);
  const note = document.getElementById("aerialNote");
  let text = "";
  if (available && placement.note) text = placement.note;
  if (!available && placement.reason === "no-fix") text = NO_FIX_NOTE;
  note.textContent = text;
  note.classList.toggle("hidden", !text);
}

function totalOffset() {
  const saved = savedOffset();
  return {east: saved.east + VIEW.alignShift.east, north: saved.north + VIEW.alignShift.north};
}

function showAlignState() {
  pressed("alignAerial", VIEW.aligning);
  showIf("alignBar", VIEW.aligning);
  document.body.classList.toggle("aligning", VIEW.aligning);
  const total = totalOffset();
  document.getElementById("alignReadout").textContent = offsetText(total.east, total.north, VIEW.imperial);
}

function setAligning(on) {
  if (on && !VIEW.layers.aerial) {
    setLayer("aerial", true);
    labelButtons();
    showAerialParts();
  }
  VIEW.aligning = on;
  document.getElementById("alignText").textContent = "Drag the photo until it lines up with your yard.";
  showAlignState();
  drawMap();
}

// Metres on the ground per pixel of screen at the current zoom.
function metresPerScreenPixel() {
  const frame = VIEW.geometry;
  if (!frame) return 0;
  const drawn = mapElement().getBoundingClientRect().width || VIEW_WIDTH;
  return ((VIEW_WIDTH / drawn) / VIEW.zoom.k) * (frame.cellSize / frame.p);
}

// A one-pointer drag in align mode: the ground under the pointer stays under the pointer.
function dragAerial(dx, dy) {
  if (!aerialDrag.at) aerialDrag.at = {...VIEW.alignShift};
  const scale = metresPerScreenPixel();
  VIEW.alignShift = {east: aerialDrag.at.east + dx * scale, north: aerialDrag.at.north - dy * scale};
  hideTip();
  showAlignState();
  drawMap();
}

function endAerialDrag() {
  aerialDrag.at = null;
}

function nudgeAerial(event) {
  if (!VIEW.aligning) return;
  const step = event.shiftKey ? 1.0 : 0.25;
  const moves = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step]};
  const move = moves[event.key];
  if (!move) return;
  event.preventDefault();
  VIEW.alignShift = {east: VIEW.alignShift.east + move[0], north: VIEW.alignShift.north + move[1]};
  showAlignState();
  drawMap();
}

async function saveAlignment() {
  const total = totalOffset();
  const body = {east: total.east, north: total.north};
  const robot = pageRobot();
  if (robot) body.robot = robot;
  let failure = "";
  try {
    const answer = (await postJson("api/aerial/align", body)).data;
    if (answer.ok !== true) failure = answer.error || "could not save";
  } catch (error) {
    failure = error.message || "could not save";
  }
  if (failure) {
    document.getElementById("alignText").textContent = "Could not save: " + failure;
    return;
  }
  VIEW.alignShift = {east: 0, north: 0};
  VIEW.aligning = false;
  showAlignState();
  await loadAerial();
}

function wireAerial() {
  const on = (id, handler) => document.getElementById(id).addEventListener("click", handler);
  on("alignAerial", () => setAligning(!VIEW.aligning));
  on("alignCancel", () => {
    VIEW.alignShift = {east: 0, north: 0};
    setAligning(false);
  });
  on("alignReset", () => {
    const saved = savedOffset();
    VIEW.alignShift = {east: -saved.east, north: -saved.north};
    showAlignState();
    drawMap();
  });
  on("alignSave", saveAlignment);
  on("alignHintDismiss", () => {
    pageStore.set("corvale-align-hint-dismissed", ALIGN_HINT_KEY);
    document.getElementById("alignHint").remove();
  });
  document.addEventListener("keydown", nudgeAerial);
}
