// Everything written around the drawing: the subtitle, the figure tiles, the metric
// buttons, the layer explainer and the cell table. Text goes in as text, never as markup.

function element(tag, css, text) {
  const node = document.createElement(tag);
  if (css) node.className = css;
  if (text !== undefined) node.textContent = text;
  return node;
}

function showIf(id, shown) {
  document.getElementById(id).classList.toggle("hidden", !shown);
}

function drawSubtitle() {
  document.getElementById("subtitle").textContent = subtitleText(DATA, VIEW.imperial);
}

function drawTiles() {
  const tiles = document.getElementById("tiles");
  tiles.replaceChildren();
  for (const tile of tileList(DATA, VIEW.imperial)) {
    const box = element("div", "tile");
    box.append(element("div", "tile-value", tile.value), element("div", "tile-label", tile.label));
    if (tile.sub) box.appendChild(element("div", "tile-sub", tile.sub));
    tiles.appendChild(box);
  }
  showIf("togglePlan", planShown());
  showIf("toggleMiss", planShown());
  showIf("toggleYard", DATA.zones.length > 0);
  showIf("toggleFit", DATA.zones.length > 0);
}

function drawMetricButtons() {
  const row = document.getElementById("metricButtons");
  row.replaceChildren();
  for (const metric of DATA.metrics) {
    const button = element("button", "metric" + (metric.key === VIEW.metric ? " on" : ""), metric.label);
    button.type = "button";
    button.setAttribute("aria-pressed", String(metric.key === VIEW.metric));
    button.addEventListener("click", () => chooseLayerMetric(metric.key));
    row.appendChild(button);
  }
}

function chooseLayerMetric(key) {
  VIEW.metric = key;
  try {
    history.replaceState(null, "", "#" + key);
  } catch (error) {
    // a page that cannot rewrite its address still shows the layer
  }
  drawMetricButtons();
  drawMap();
  writeExplainer();
}

function fillBox(id, text) {
  const box = document.getElementById(id);
  box.querySelector("p").textContent = text;
  box.classList.toggle("hidden", !text);
}

function writeExplainer() {
  const metric = currentMetric();
  document.getElementById("explainName").textContent = metric.label;
  const unit = metric.unit.trim();
  const unitBox = document.getElementById("explainUnit");
  unitBox.textContent = unit;
  unitBox.classList.toggle("hidden", !unit);
  document.getElementById("explainLead").textContent = metric.description;
  const figures = document.getElementById("explainFigs");
  figures.replaceChildren();
  if (metric.scale.length) {
    figures.appendChild(element("h3", "", "Measured on one property"));
    for (const figure of metric.scale) {
      const line = element("div", "fig");
      line.append(element("b", "", figure.v), document.createTextNode(" " + figure.c));
      figures.appendChild(line);
    }
  }
  figures.classList.toggle("hidden", !metric.scale.length);
  fillBox("explainReading", metric.reading);
  fillBox("explainCaveat", metric.caveat);
  const view = [floorSentence(DATA.cells, metric), VIEW.layers.miss ? missedSentence(VIEW.missed, VIEW.imperial) : ""];
  const line = view.filter(Boolean).join(" ");
  const viewLine = document.getElementById("explainView");
  viewLine.textContent = line;
  viewLine.classList.toggle("hidden", !line);
}

// The table is drawn while its card is open, and again when it opens.
function drawTable() {
  const card = document.getElementById("tableCard");
  if (card.classList.contains("hidden")) return;
  const unit = VIEW.imperial ? "ft" : "m";
  const table = document.getElementById("cellTable");
  const head = element("tr");
  for (const title of ["Cell (E,N " + unit + ")", "Passes", "Samples", ...DATA.metrics.map((m) => m.label), "Severity"]) {
    head.appendChild(element("th", "", title));
  }
  const degraded = (cell) => (cell.v && typeof cell.v.degraded === "number" ? cell.v.degraded : 0);
  const body = document.createElement("tbody");
  for (const cell of [...DATA.cells].sort((a, b) => degraded(b) - degraded(a))) {
    const row = element("tr");
    const centre = (index) => fixedText(lengthIn((index + 0.5) * DATA.cellSize, VIEW.imperial), 1);
    row.appendChild(element("td", "", centre(cell.ix) + ", " + centre(cell.iy)));
    row.appendChild(element("td", "", cell.visits + (cell.provisional ? " ?" : "")));
    row.appendChild(element("td", "", groupedText(cell.n)));
    for (const metric of DATA.metrics) {
      row.appendChild(element("td", "", fixedText(metricValue(cell, metric, VIEW.fahrenheit), metric.decimals)));
    }
    row.appendChild(element("td", "", cell.severity));
    body.appendChild(row);
  }
  const thead = document.createElement("thead");
  thead.appendChild(head);
  table.replaceChildren(thead, body);
}
