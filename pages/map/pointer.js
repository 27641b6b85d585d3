// The pointer over the map: the cell tooltip (found by arithmetic, so the gap between
// squares belongs to its cell), pan with one pointer, pinch with two, wheel and button zoom
// about a point that stays still, clicks on markers and on rows that show a spot.

const ZOOM_MIN = 0.5;
const ZOOM_MAX = 24;
const WHEEL_STEP = 1.15;
const BUTTON_STEP = 1.4;
const DRAG_SLOP_PX = 3;
const pointers = new Map();  // pointer id to its last client position
const gesture = {drag: null, pinch: null, moved: false};
let cellIndex = null;  // "ix,iy" to cell, rebuilt when DATA.cells is replaced

function mapElement() {
  return document.getElementById("map");
}

// A client position as a point of the view box (the drawing keeps the view box's shape).
function viewPoint(clientX, clientY) {
  const box = mapElement().getBoundingClientRect();
  return [((clientX - box.left) * VIEW_WIDTH) / box.width, ((clientY - box.top) * VIEW_HEIGHT) / box.height];
}

function zoomAbout(x, y, factor) {
  const zoom = VIEW.zoom;
  const k = Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, zoom.k * factor));
  zoom.x = x - ((x - zoom.x) * k) / zoom.k;
  zoom.y = y - ((y - zoom.y) * k) / zoom.k;
  zoom.k = k;
  applyZoom();
}

function resetZoom() {
  VIEW.zoom = {k: 1, x: 0, y: 0};
  applyZoom();
}

function cellAtClient(clientX, clientY) {
  const frame = VIEW.geometry;
  if (!frame) return null;
  if (!cellIndex || cellIndex.cells !== DATA.cells) {
    cellIndex = {cells: DATA.cells, byKey: new Map(DATA.cells.map((cell) => [cell.ix + "," + cell.iy, cell]))};
  }
  const [vx, vy] = viewPoint(clientX, clientY);
  const {k, x, y} = VIEW.zoom;
  const {ix, iy} = cellUnder(frame, (vx - x) / k, (vy - y) / k);
  return cellIndex.byKey.get(ix + "," + iy) || null;
}

function hideTip() {
  document.getElementById("tip").classList.add("hidden");
  const focus = document.getElementById("cellFocus");
  if (focus) focus.classList.add("hidden");
}

function tipHtml(cell) {
  const unit = VIEW.imperial ? "ft" : "m";
  const centre = (index) => fixedText(lengthIn((index + 0.5) * DATA.cellSize, VIEW.imperial), 1);
  const rows = [["Independent passes", cell.visits], ["Samples", groupedText(cell.n)]];
  for (const metric of DATA.metrics) {
    rows.push([metric.label, formatValue(metricValue(cell, metric, VIEW.fahrenheit), metric, VIEW.fahrenheit)]);
  }
  let html = "<b>" + escapeText(centre(cell.ix) + ", " + centre(cell.iy) + " " + unit) + "</b>";
  if (typeof cell.lat === "number") html += "<div>" + escapeText(cell.lat.toFixed(6) + ", " + cell.lon.toFixed(6)) + "</div>";
  html += "<table>";
  for (const [name, value] of rows) html += "<tr><td>" + escapeText(name) + "</td><td>" + escapeText(value) + "</td></tr>";
  html += "</table>";
  if (cell.provisional) html += "<p>Provisional \u2014 too few passes to tell a fixed cause from a one-off.</p>";
  return html;
}

function placeTip(tip, clientX, clientY) {
  const gap = 14;
  const edge = 8;
  const width = tip.offsetWidth;
  const height = tip.offsetHeight;
  let left = clientX + gap;
  let top = clientY + gap;
  if (left + width > window.innerWidth - edge) left = clientX - gap - width;
  if (top + height > window.innerHeight - edge) top = clientY - gap - height;
  tip.style.left = Math.max(edge, left) + "px";
  tip.style.top = Math.max(edge, top) + "px";
}

function showTip(event) {
  const cell = cellAtClient(event.clientX, event.clientY);
  if (!cell) {
    hideTip();
    return;
  }
  const frame = VIEW.geometry;
  const focus = document.getElementById("cellFocus");
  focus.setAttribute("x", frame.ox + (cell.ix - frame.c0) * frame.p);
  focus.setAttribute("y", frame.oy + (frame.r1 - cell.iy - 1) * frame.p);
  focus.setAttribute("width", frame.p);
  focus.setAttribute("height", frame.p);
  focus.classList.remove("hidden");
  const tip = document.getElementById("tip");
  tip.innerHTML = tipHtml(cell);
  tip.classList.remove("hidden");
  placeTip(tip, event.clientX, event.clientY);
}

function pinchState() {
  const [a, b] = [...pointers.values()];
  return {distance: Math.hypot(a.x - b.x, a.y - b.y), mid: [(a.x + b.x) / 2, (a.y + b.y) / 2]};
}

function startDrag(position) {
  gesture.drag = {x: position.x, y: position.y, zoomX: VIEW.zoom.x, zoomY: VIEW.zoom.y};
}

function onPointerDown(event) {
  if (event.target.closest(".hit") || !VIEW.geometry) return;  // a marker keeps its click
  mapElement().setPointerCapture(event.pointerId);
  pointers.set(event.pointerId, {x: event.clientX, y: event.clientY});
  gesture.moved = false;
  if (pointers.size === 1) startDrag(pointers.get(event.pointerId));
  if (pointers.size === 2) {
    gesture.drag = null;
    gesture.pinch = pinchState();
  }
}

function onPointerMove(event) {
  if (!pointers.has(event.pointerId)) {
    if (!pointers.size) showTip(event);
    return;
  }
  pointers.set(event.pointerId, {x: event.clientX, y: event.clientY});
  hideTip();
  if (gesture.pinch && pointers.size >= 2) {
    const now = pinchState();
    const [x, y] = viewPoint(now.mid[0], now.mid[1]);
    if (gesture.pinch.distance > 0) zoomAbout(x, y, now.distance / gesture.pinch.distance);
    gesture.pinch = now;
    gesture.moved = true;
    return;
  }
  const drag = gesture.drag;
  if (!drag) return;
  const dx = event.clientX - drag.x;
  const dy = event.clientY - drag.y;
  if (Math.hypot(dx, dy) > DRAG_SLOP_PX) gesture.moved = true;
  if (VIEW.aligning && typeof dragAerial === "function") {
    dragAerial(dx, dy);
    return;
  }
  const scale = VIEW_WIDTH / mapElement().getBoundingClientRect().width;
  VIEW.zoom.x = drag.zoomX + dx * scale;
  VIEW.zoom.y = drag.zoomY + dy * scale;
  applyZoom();
}

function onPointerUp(event) {
  pointers.delete(event.pointerId);
  gesture.pinch = null;
  gesture.drag = null;
  if (pointers.size === 1) startDrag([...pointers.values()][0]);
  if (VIEW.aligning && !pointers.size && typeof endAerialDrag === "function") endAerialDrag();
}

function onWheel(event) {
  if (!VIEW.geometry) return;
  event.preventDefault();
  const [x, y] = viewPoint(event.clientX, event.clientY);
  zoomAbout(x, y, event.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP);
  hideTip();
}

// Scrolls smoothly, or at once for a reader who asked for reduced motion.
function scrollToView(node, block) {
  const still = window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  node.scrollIntoView({behavior: still ? "auto" : "smooth", block});
}

function highlight(row) {
  document.querySelectorAll(".spot-hl").forEach((node) => node.classList.remove("spot-hl"));
  if (!row) return;
  row.classList.add("spot-hl");
  scrollToView(row, "nearest");
}

function onMapClick(event) {
  const hit = event.target.closest(".hit");
  if (hit) {
    const pin = hit.dataset.pin;
    if (pin.startsWith("sp")) showIf("troubleCard", true);
    highlight(document.getElementById("row-" + pin));
    return;
  }
  if (gesture.moved || !VIEW.pinpoint) return;
  VIEW.pinpoint = null;
  drawMap();
}

// Takes the map to a spot: zoom 5 with the spot at the centre, marked, and in view.
function goToSpot(east, north, label) {
  if (!VIEW.geometry) return;
  const [x, y] = toFrame(VIEW.geometry, east, north);
  VIEW.zoom = {k: 5, x: VIEW_WIDTH / 2 - 5 * x, y: VIEW_HEIGHT / 2 - 5 * y};
  VIEW.pinpoint = {east, north, label};
  drawMap();
  scrollToView(mapElement(), "center");
}

function onSpotClick(event) {
  const spot = event.target.closest(".spot-go");
  if (!spot) return;
  const east = Number(spot.dataset.east);
  const north = Number(spot.dataset.north);
  if (!Number.isFinite(east) || !Number.isFinite(north)) return;
  goToSpot(east, north, spot.dataset.label || spot.textContent.trim());
  highlight(spot.closest("tr") || spot);
}

function wirePointer() {
  const svg = mapElement();
  svg.addEventListener("pointerdown", onPointerDown);
  svg.addEventListener("pointermove", onPointerMove);
  svg.addEventListener("pointerup", onPointerUp);
  svg.addEventListener("pointercancel", onPointerUp);
  svg.addEventListener("pointerleave", (event) => {
    if (!pointers.has(event.pointerId)) hideTip();
  });
  svg.addEventListener("wheel", onWheel, {passive: false});
  svg.addEventListener("click", onMapClick);
  document.addEventListener("click", onSpotClick);
  document.getElementById("zoomIn").addEventListener("click", () => zoomAbout(VIEW_WIDTH / 2, VIEW_HEIGHT / 2, BUTTON_STEP));
  document.getElementById("zoomOut").addEventListener("click", () => zoomAbout(VIEW_WIDTH / 2, VIEW_HEIGHT / 2, 1 / BUTTON_STEP));
  document.getElementById("zoomReset").addEventListener("click", resetZoom);
}
