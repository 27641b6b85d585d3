// The map drawing: one SVG whose layers (aerial photo, yard, planned route, cells, driven
// path, missed grass, scale bar, markers) sit in one group that carries the zoom. Widths
// given in screen pixels use non-scaling strokes; markers are scaled by the inverse of the
// zoom, so both keep their size on screen while the cells and the driven path grow.

const SVG_NS = "http://www.w3.org/2000/svg";
const ZONE_KINDS = ["areas", "nogozones", "novisionzones", "elec_fence", "pathways", "sidewalks", "deadends"];
const EMPTY_MAP_TEXT = "No positioned samples yet \u2014 record while the robot is mowing.";

function svgElement(name, attributes, parent) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes || {})) element.setAttribute(key, value);
  if (parent) parent.appendChild(element);
  return element;
}

// A path's "d" for [[east, north] ...] point lists, each list one stroke.
function strokesPath(frame, strokes, close) {
  let d = "";
  for (const points of strokes) {
    points.forEach((point, i) => {
      const [x, y] = toFrame(frame, point[0], point[1]);
      d += (i ? "L" : "M") + x.toFixed(2) + " " + y.toFixed(2);
    });
    if (close && points.length > 2) d += "Z";
  }
  return d;
}

// The driven path split at every break.
function pathStrokes(path) {
  const strokes = [];
  let stroke = [];
  for (const point of path) {
    if (point) {
      stroke.push(point);
      continue;
    }
    if (stroke.length) strokes.push(stroke);
    stroke = [];
  }
  if (stroke.length) strokes.push(stroke);
  return strokes;
}

function mapToSvg(east, north) {
  return VIEW.geometry ? toFrame(VIEW.geometry, east, north) : null;
}

function drawAerial(group, frame) {
  const placement = VIEW.aerial;
  if (!placement || !placement.available || !VIEW.layers.aerial) return;
  const shift = VIEW.alignShift;
  const [x0, y0] = toFrame(frame, placement.east0 + shift.east, placement.north1 + shift.north);
  const [x1, y1] = toFrame(frame, placement.east1 + shift.east, placement.north0 + shift.north);
  const source = placement.imageUrl ? placement.imageUrl.replace(/^\//, "") : "aerial.png";
  svgElement("image", {href: source, x: x0, y: y0, width: x1 - x0, height: y1 - y0, opacity: 0.9,
    preserveAspectRatio: "none", class: "aerial"}, group);
}

function drawYard(group, frame) {
  if (!VIEW.layers.yard) return;
  for (const kind of ZONE_KINDS) {
    for (const zone of DATA.zones.filter((z) => z.kind === kind && z.points.length > 1)) {
      const title = svgElement("path", {d: strokesPath(frame, [zone.points], zone.closed), class: "zone z-" + kind,
        "vector-effect": "non-scaling-stroke"}, group);
      if (zone.name) svgElement("title", {}, title).textContent = zone.name;
    }
  }
  for (const dock of DATA.charging) {
    const [x, y] = toFrame(frame, dock[0], dock[1]);
    svgElement("circle", {cx: x, cy: y, r: 4, class: "dock"}, group);
  }
}

function planShown() {
  return Boolean(DATA.plan && DATA.plan.areas.length);
}

function drawPlanned(group, frame) {
  if (!VIEW.layers.plan || !planShown()) return;
  const strokes = DATA.plan.areas.map((area) => area.points).filter((points) => points.length > 1);
  svgElement("path", {d: strokesPath(frame, strokes, false), class: "planned",
    "vector-effect": "non-scaling-stroke"}, group);
}

// Draws the cells when Coverage is on; gives the extent for the legend either way.
function drawCells(group, frame, metric) {
  const extent = valueExtent(DATA.cells, metric, VIEW.fahrenheit);
  if (!VIEW.layers.cells) return extent;
  const ramp = rampFor(DATA, metric, VIEW.theme);
  const inset = Math.min(1, frame.p / 4);
  const side = frame.p - 2 * inset;
  const cells = svgElement("g", {class: "cells"}, group);
  for (const cell of DATA.cells) {
    const value = metricValue(cell, metric, VIEW.fahrenheit);
    if (!cellDrawn(value, metric)) continue;
    const step = colourStep(value, extent, metric);
    const attributes = {
      x: (frame.ox + (cell.ix - frame.c0) * frame.p + inset).toFixed(2),
      y: (frame.oy + (frame.r1 - cell.iy - 1) * frame.p + inset).toFixed(2),
      width: side.toFixed(2), height: side.toFixed(2), rx: 1,
      class: step === null ? "cell cell-empty" : "cell",
    };
    if (step !== null) attributes.fill = ramp[step];
    if (cell.provisional) attributes.opacity = 0.45;
    svgElement("rect", attributes, cells);
  }
  return extent;
}

function drawDriven(group, frame) {
  if (!VIEW.layers.path || DATA.path.length < 2) return;
  const width = drivenWidth(frame, VIEW.layers.cells);
  svgElement("path", {d: strokesPath(frame, pathStrokes(DATA.path), false), class: "driven",
    "stroke-width": width.toFixed(3)}, group);
}

function drawMissed(group, frame) {
  VIEW.missed = null;
  if (!VIEW.layers.miss || !planShown() || DATA.path.length < 2) return;
  const result = missedGrass(DATA.path, DATA.plan.areas);
  VIEW.missed = result;
  const layer = (segments, css) => {
    if (segments.length) {
      svgElement("path", {d: strokesPath(frame, segments, false), class: css,
        "vector-effect": "non-scaling-stroke"}, group);
    }
  };
  layer(result.covered, "miss-covered");
  layer(result.missed, "miss-casing");
  layer(result.missed, "miss-line");
}

function drawScaleBar(group, frame) {
  const bar = scaleBar(frame, VIEW.imperial);
  const y = VIEW_HEIGHT - 10;
  const x0 = VIEW_MARGIN;
  const x1 = x0 + bar.drawn;
  const g = svgElement("g", {class: "scalebar"}, group);
  svgElement("path", {d: `M${x0} ${y}H${x1}M${x0} ${y - 4}V${y + 4}M${x1} ${y - 4}V${y + 4}`}, g);
  svgElement("text", {x: x0 + bar.drawn / 2, y: y - 6, "text-anchor": "middle"}, g).textContent = bar.label;
  svgElement("text", {x: VIEW_MARGIN, y: VIEW_MARGIN, class: "north"}, group).textContent = "N \u2191";
}

function drawEmpty(svg) {
  svg.setAttribute("viewBox", "0 0 600 60");
  svgElement("text", {x: 300, y: 34, "text-anchor": "middle", class: "empty"}, svg).textContent = EMPTY_MAP_TEXT;
}

function writeLegend(extent, metric) {
  const legend = document.getElementById("legend");
  legend.classList.toggle("hidden", !VIEW.layers.cells || !extent);
  if (!extent) return;
  const parts = legendParts(extent, metric, VIEW.theme, VIEW.fahrenheit);
  const ramp = rampFor(DATA, metric, VIEW.theme);
  const swatches = document.getElementById("swatches");
  swatches.replaceChildren();
  for (const colour of parts.flat ? ramp.slice(0, 1) : ramp) {
    const swatch = document.createElement("i");
    swatch.style.background = colour;
    swatches.appendChild(swatch);
  }
  document.getElementById("legLow").textContent = parts.flat ? "" : parts.low;
  document.getElementById("legHigh").textContent = parts.flat ? parts.text : parts.high;
  document.getElementById("legDir").textContent = parts.flat ? "" : parts.direction;
}

// Draws the whole map and the legend from DATA and VIEW.
function drawMap() {
  const svg = document.getElementById("map");
  svg.replaceChildren();
  const metric = currentMetric();
  if (!DATA.cells.length && !DATA.zones.length) {
    VIEW.geometry = null;
    drawEmpty(svg);
    writeLegend(null, metric);
    return;
  }
  const options = {plan: VIEW.layers.plan && planShown(), whole: VIEW.layers.fit};
  const frame = mapFrame(DATA, options) || mapFrame(DATA, {...options, whole: true});
  VIEW.geometry = frame;
  svg.setAttribute("viewBox", `0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`);
  const group = svgElement("g", {id: "zoomLayer"}, svg);
  drawAerial(group, frame);
  drawYard(group, frame);
  drawPlanned(group, frame);
  const extent = drawCells(group, frame, metric);
  drawDriven(group, frame);
  drawMissed(group, frame);
  drawScaleBar(group, frame);
  drawMarkers(group, frame);
  svgElement("rect", {id: "cellFocus", class: "focus hidden", "vector-effect": "non-scaling-stroke"}, group);
  writeLegend(extent, metric);
  applyZoom();
}

// Puts the zoom on the drawing, keeps markers at their screen size and updates the label.
function applyZoom() {
  const {k, x, y} = VIEW.zoom;
  const group = document.getElementById("zoomLayer");
  if (group) group.setAttribute("transform", `translate(${x} ${y}) scale(${k})`);
  for (const marker of document.querySelectorAll("#map .marker")) {
    marker.setAttribute("transform", `translate(${marker.dataset.x} ${marker.dataset.y}) scale(${1 / k})`);
  }
  document.getElementById("zoomLabel").textContent = fixedText(k, 1) + "x";
}
