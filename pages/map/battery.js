// The battery panel: the charge over time, the current cell temperatures, what a charge
// delivers, where it went and what each charge reached, drawn as hand-made SVG. The last full
// reply is kept so that the temperature toggle redraws without asking again.

const BATTERY = {reply: null, retry: null};
const LIGHT_BLUE_3 = "#60a5fa";

function svgBox(width, height) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 " + width + " " + height);
  svg.setAttribute("class", "plot");
  return svg;
}

function tempText(celsius, decimals) {
  if (typeof celsius !== "number") return "\u2014";
  const value = VIEW.fahrenheit ? (celsius * 9) / 5 + 32 : celsius;
  return fixedText(value, decimals) + (VIEW.fahrenheit ? " \u00b0F" : " \u00b0C");
}

function differenceText(celsius) {
  if (typeof celsius !== "number") return "\u2014";
  return fixedText(VIEW.fahrenheit ? (celsius * 9) / 5 : celsius, 1) + (VIEW.fahrenheit ? " \u00b0F" : " \u00b0C");
}

function batteryTiles(b) {
  const tiles = [["Charge now", fixedText(b.capacityNow, 0) + "%"]];
  if (b.charging) {
    if (b.physicallyFull) tiles.push(["Actually", "Full"]);
    else if (typeof b.trueCharge === "number") tiles.push(["Actually about", String(roundEven(b.trueCharge / 5) * 5) + "%"]);
    if (!b.physicallyFull && b.minutesToFull > 0) {
      tiles.push(["Full in about", b.minutesToFull >= 60 ? fixedText(b.minutesToFull / 60, 1) + " hr" :
        roundEven(b.minutesToFull / 5) * 5 + " min"]);
    }
  }
  const cells = Array.isArray(b.cells) ? b.cells.filter((c) => typeof c.now === "number") : [];
  const hottest = cells.length ? Math.max(...cells.map((c) => c.now)) : null;
  tiles.push(["Battery temp", tempText(hottest, 0)]);
  tiles.push(["Pack health", typeof b.health === "number" ? fixedText(b.health, 0) + "%" : "\u2014"]);
  const peaks = b.runtime && Array.isArray(b.runtime.peaks) ? b.runtime.peaks.length : 0;
  tiles.push(["Charge cycles", b.cycles === undefined || b.cycles === null ? "\u2014" : String(b.cycles),
    peaks ? peaks + " charged fully" : ""]);
  tiles.push(["Cell spread", differenceText(b.spread)]);
  return tiles.concat(packTiles(b.voltage, b.current));
}

// The pack voltage and current tiles from what the robot sent: millivolts and milliamps, a
// pack being thousands of millivolts; a voltage under 1000 came in volts, and its current in
// amps with it. A figure not sent, or a voltage that is no reading, has no tile.
function packTiles(voltage, current) {
  const tiles = [];
  const volts = typeof voltage === "number" && Number.isFinite(voltage) && voltage > 0 ? voltage : null;
  const scale = volts !== null && volts < 1000 ? 1 : 1000;
  if (volts !== null) tiles.push(["Pack voltage", fixedText(volts / scale, 1) + " V"]);
  if (typeof current === "number" && Number.isFinite(current)) tiles.push(["Current", fixedText(current / scale, 1) + " A"]);
  return tiles;
}

function fillTiles(id, tiles) {
  const box = document.getElementById(id);
  box.replaceChildren();
  for (const [label, value, sub] of tiles) {
    const tile = element("div", "tile");
    tile.append(element("div", "tile-value", value), element("div", "tile-label", label));
    if (sub) tile.appendChild(element("div", "tile-sub", sub));
    box.appendChild(tile);
  }
}

function chargeChart(series) {
  const [W, H, L, R, T, B] = [1000, 200, 38, 12, 12, 22];
  const svg = svgBox(W, H);
  const t0 = series[0].ts;
  const span = Math.max(1, series[series.length - 1].ts - t0);
  const x = (ts) => L + ((ts - t0) / span) * (W - L - R);
  const y = (pct) => T + (1 - Math.max(0, Math.min(100, pct)) / 100) * (H - T - B);
  for (let i = 0; i < series.length; i++) {
    if (!series[i].charging || (i > 0 && series[i - 1].charging)) continue;
    let j = i;
    while (j + 1 < series.length && series[j + 1].charging) j++;
    const end = Math.min(j + 1, series.length - 1);
    svgElement("rect", {x: x(series[i].ts), y: T, width: Math.max(0, x(series[end].ts) - x(series[i].ts)),
      height: H - T - B, fill: "var(--good)", opacity: 0.12}, svg);
  }
  for (const pct of [0, 25, 50, 75, 100]) {
    svgElement("line", {x1: L, x2: W - R, y1: y(pct), y2: y(pct), class: "grid"}, svg);
    svgElement("text", {x: L - 6, y: y(pct) + 4, "text-anchor": "end", class: "axis"}, svg).textContent = pct + "%";
  }
  const points = series.map((p) => x(p.ts).toFixed(1) + "," + y(p.capacity).toFixed(1)).join(" ");
  svgElement("polyline", {points, fill: "none", stroke: LIGHT_BLUE_3, "stroke-width": 2}, svg);
  const hours = span / 3600;
  const left = hours < 48 ? Math.floor(hours) + " hours ago" : Math.floor(hours / 24) + " days ago";
  svgElement("text", {x: L, y: H - 4, class: "axis"}, svg).textContent = left;
  svgElement("text", {x: W - R, y: H - 4, "text-anchor": "end", class: "axis"}, svg).textContent = "now";
  return svg;
}

function cellChart(cells) {
  const [W, H, L, B, T] = [1000, 150, 38, 26, 18];
  const svg = svgBox(W, H);
  const now = cells.map((c) => c.now);
  const low = Math.min(...now) - 2;
  const high = Math.max(...now) + 2;
  const range = Math.max(0.1, high - low);
  const hot = Math.max(...now) - Math.min(...now) >= 4 ? Math.max(...now) : null;
  const slot = (W - L) / cells.length;
  cells.forEach((cell, i) => {
    const height = Math.max(2, ((cell.now - low) / range) * (H - B - T));
    const x = L + i * slot + slot * 0.22;
    const y = H - B - height;
    const warm = hot !== null && cell.now === hot;
    svgElement("rect", {x, y, width: slot * 0.56, height, rx: 2, class: warm ? "bar-hot" : "bar",
      fill: warm ? "var(--warn)" : LIGHT_BLUE_3}, svg);
    svgElement("text", {x: x + slot * 0.28, y: y - 4, "text-anchor": "middle", class: "axis"}, svg).textContent =
      tempText(cell.now, 1);
    svgElement("text", {x: x + slot * 0.28, y: H - 8, "text-anchor": "middle", class: "axis"}, svg).textContent =
      "Cell " + cell.index;
  });
  return svg;
}

function shortWhen(seconds, withTime) {
  const options = {month: "short", day: "numeric"};
  if (withTime) Object.assign(options, {hour: "2-digit", minute: "2-digit"});
  return new Date(seconds * 1000).toLocaleString(undefined, options);
}

function fillTable(id, headings, rows) {
  const table = document.getElementById(id);
  const head = element("tr");
  for (const title of headings) head.appendChild(element("th", "", title));
  const thead = document.createElement("thead");
  thead.appendChild(head);
  const body = document.createElement("tbody");
  for (const cells of rows) {
    const row = element("tr");
    for (const cell of cells) row.appendChild(cell instanceof Node ? wrapCell(cell) : element("td", "", cell));
    body.appendChild(row);
  }
  table.replaceChildren(thead, body);
}

function wrapCell(node) {
  const cell = element("td");
  cell.appendChild(node);
  return cell;
}

function orDash(value) {
  return value === null || value === undefined ? "\u2014" : String(value);
}

function drawRuntime(runtime) {
  const shown = Boolean(runtime && runtime.measured);
  showIf("runtimeBlock", shown);
  if (!shown) return;
  fillTiles("runtimeTiles", [
    ["On a full charge", orDash(runtime.fullChargeHours) + " h cutting"],
    ["Battery used", orDash(runtime.pctPerCuttingHour) + "% per hour"],
    ["Runs measured", String(runtime.measured)],
  ]);
  document.getElementById("runtimeNote").textContent = runtime.runs === 1 ? "1 run on battery" : runtime.runs + " runs on battery";
  fillTable("runtimeTable", ["Started", "Area", "Charge", "Used", "Cutting", "Elapsed", "% per hour"],
    (runtime.recent || []).map((run) => [shortWhen(run.startedAt, true), run.area || "\u2014",
      fixedText(run.startPct, 0) + "% to " + fixedText(run.endPct, 0) + "%", run.usedPct + "%",
      run.cuttingMin + " min", run.elapsedMin + " min", orDash(run.pctPerHour)]));
  drawByArea(runtime.byArea);
  drawPeaks(runtime);
}

function drawByArea(byArea) {
  const areas = byArea && Array.isArray(byArea.areas) ? byArea.areas : [];
  showIf("byAreaBlock", areas.length > 0);
  if (!areas.length) return;
  const first = areas[0].pctPerCuttingHour;
  const last = areas[areas.length - 1].pctPerCuttingHour;
  document.getElementById("byAreaNote").textContent = areas.length > 1 && last ?
    "the most expensive costs " + roundEven((first / last - 1) * 100) + "% more than the cheapest" : "";
  fillTable("byAreaTable", ["Area", "In plans", "% per cutting hour", "Measured over"], areas.map((area) => [
    area.name || "Area " + area.areaId, area.plans && area.plans.length ? area.plans.join(", ") : "\u2014",
    fixedText(area.pctPerCuttingHour, 1), fixedText(area.cuttingHours, 1) + " h"]));
  const thin = Number(byArea.tooThin) || 0;
  const line = document.getElementById("byAreaThin");
  line.textContent = thin === 1 ? "1 other area has been worked too little to rate yet." :
    thin + " other areas have been worked too little to rate yet.";
  line.classList.toggle("hidden", thin <= 0);
}

function summaryLine(prefix, record, warn) {
  const shown = Boolean(record && record.summary);
  showIf(prefix + "Line", shown);
  if (!shown) return;
  const summary = document.getElementById(prefix + "Summary");
  summary.textContent = record.summary;
  summary.className = warn ? "warn-text" : "";
  document.getElementById(prefix + "Detail").textContent = record.detail || "";
}

function peaksChart(peaks) {
  const [W, H, M] = [720, 150, 28];
  const svg = svgBox(W, H);
  const y = (v) => M + (1 - (Math.max(50, Math.min(100, v)) - 50) / 50) * (H - 2 * M);
  const x = (i) => M + (peaks.length > 1 ? (i / (peaks.length - 1)) * (W - 2 * M) : 0);
  for (const v of [100, 90, 80, 70, 60, 50]) {
    svgElement("line", {x1: M, x2: W - M, y1: y(v), y2: y(v), class: "grid"}, svg);
    svgElement("text", {x: M - 4, y: y(v) + 4, "text-anchor": "end", class: "axis"}, svg).textContent = v + "%";
  }
  const line = (key, css, dash) => {
    const attributes = {points: peaks.map((p, i) => x(i) + "," + y(p[key])).join(" "), fill: "none",
      class: css, "stroke-width": 2};
    if (dash) attributes["stroke-dasharray"] = "4 3";
    svgElement("polyline", attributes, svg);
  };
  line("gauge", "line-reported", false);
  line("ours", "line-measured", true);
  peaks.forEach((p, i) => {
    for (const [key, css] of [["gauge", "dot-reported"], ["ours", "dot-measured"]]) {
      const dot = svgElement("circle", {cx: x(i), cy: y(p[key]), r: 2.5, class: css}, svg);
      svgElement("title", {}, dot).textContent = new Date(p.at * 1000).toLocaleString() +
        " \u2014 reported " + p.gauge + "%, measured " + p.ours + "%";
    }
  });
  const key = element("p", "note");
  key.append(element("span", "key-reported", "\u25a0"), " reported by the robot ",
    element("span", "key-measured", "\u25a0"), " measured from voltage");
  const box = document.createDocumentFragment();
  box.append(svg, key);
  return box;
}

function drawPeaks(runtime) {
  const peaks = Array.isArray(runtime.peaks) ? runtime.peaks : [];
  showIf("peaksBlock", peaks.length >= 2);
  if (peaks.length < 2) return;
  summaryLine("stranded", runtime.stranded, true);
  summaryLine("verdict", runtime.chargeVerdict, runtime.chargeVerdict && runtime.chargeVerdict.state === "capacity");
  const apart = peaks.filter((p) => Math.abs(Number(p.shortfall) || 0) >= 5).length;
  document.getElementById("peaksNote").textContent = peaks.length + " completed charge" + (peaks.length === 1 ? "" : "s") +
    (apart ? ", " + apart + " where the two disagree" : ", all agreeing");
  document.getElementById("peaksChart").replaceChildren(peaksChart(peaks));
  const newest = [...peaks].sort((a, b) => b.at - a.at).slice(0, 12);
  fillTable("peaksTable", ["Charge finished", "Reported", "Measured", "Gap", "Temp"], newest.map((p) => {
    const gap = element("span", Math.abs(p.shortfall) >= 5 ? "warn-text" : "", (p.shortfall > 0 ? "+" : "") + p.shortfall);
    return [shortWhen(p.at, false), p.gauge + "%", p.ours + "%", gap,
      typeof p.temp === "number" ? fixedText(p.temp, 0) + "\u00b0C" : "\u2014"];
  }));
}

// Redraws the panel from the last reply (the temperature toggle calls this).
function drawBattery() {
  const b = BATTERY.reply;
  if (!b || !Array.isArray(b.series) || !b.series.length) return;
  fillTiles("batteryTiles", batteryTiles(b));
  document.getElementById("batteryNote").textContent = b.charging ? "On the dock, charging" : "Running on battery";
  document.getElementById("chargeChart").replaceChildren(chargeChart(b.series));
  const cells = Array.isArray(b.cells) ? b.cells.filter((c) => typeof c.now === "number") : [];
  document.getElementById("cellChart").replaceChildren(cells.length < 2 ?
    element("p", "note", "Cell temperatures arrive with the periodic snapshot.") : cellChart(cells));
  const warning = document.getElementById("batteryWarning");
  warning.textContent = b.warning ? (VIEW.fahrenheit ? fahrenheitDifferences(b.warning) : b.warning) : "";
  warning.classList.toggle("hidden", !b.warning);
  drawRuntime(b.runtime);
}

async function loadBattery() {
  if (!servedPage()) return;
  let answer;
  try {
    answer = await requestJson("api/battery" + location.search);
  } catch (error) {
    return;  // the panel stays as it was
  }
  if (!answer.ok) return;
  const reply = answer.data;
  if (reply && reply.warming === true) {
    if (!BATTERY.reply) {
      document.getElementById("batteryNote").textContent =
        "Reading the battery history \u2014 this can take a few minutes after a restart on a large recording.";
    }
    clearTimeout(BATTERY.retry);
    BATTERY.retry = setTimeout(loadBattery, 15000);
    return;
  }
  BATTERY.reply = reply;
  drawBattery();
}
