// The map page script's pure functions, loaded from pages/ as the page runs them: colour
// steps and legend, missed grass, the frame, the figures, and the shared text helpers.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const page = loadPageScript(
  ["shared/text.js", "map/colour.js", "map/frame.js", "map/missed.js", "map/figures.js"],
  ["metricValue", "valueExtent", "colourStep", "cellDrawn", "formatValue", "legendParts", "rampFor", "missedGrass",
    "mapFrame", "toFrame", "cellUnder", "scaleBar", "drivenWidth", "subtitleText", "spanMinutesText", "tileList", "floorSentence", "missedSentence",
    "chooseMetric", "roundEven", "fixedText", "groupedText", "escapeText"],
);

// Results made in the script's own context, as plain values of this one (so deepEqual
// compares contents, not the other context's prototypes).
const plain = (value) => structuredClone(value);

const metric = (fields) => ({key: "m", unit: "", decimals: 1, highIsWorse: true, neutral: false,
  zeroIsNothing: false, floor: 0, palette: "blue", celsius: false, ...fields});
const cellsOf = (values) => values.map((value, i) => ({ix: i, iy: 0, n: 5, v: {m: value}}));
const steps = (values, m) => {
  const extent = page.valueExtent(cellsOf(values), m, false);
  return values.map((value) => page.colourStep(value, extent, m));
};

test("colour steps run from the good end to the worse end of the values", () => {
  const values = [0, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6];
  assert.deepEqual(steps(values, metric({})), [0, 0, 1, 2, 3, 4, 5, 5]);
  assert.deepEqual(steps(values, metric({highIsWorse: false})), [5, 5, 4, 3, 2, 1, 0, 0], "few satellites are worse");
  assert.deepEqual(steps(values, metric({highIsWorse: false, neutral: true})), [0, 0, 1, 2, 3, 4, 5, 5],
    "a neutral layer follows the value");
  assert.deepEqual(steps([2, null, 4], metric({})), [0, null, 5], "a cell without a value has no step");
});

test("a flat or empty extent draws step 0 and the legend says so", () => {
  const m = metric({unit: "%"});
  assert.deepEqual(steps([3, 3, 3], m), [0, 0, 0]);
  const extent = page.valueExtent(cellsOf([3, 3]), m, false);
  assert.deepEqual(plain(extent), {lo: 3, hi: 4, flat: true});
  assert.equal(page.legendParts(extent, m, "dark", false).text, "constant at 3.0% across every cell");
  assert.deepEqual(plain(page.valueExtent([], m, false)), {lo: 0, hi: 1, flat: true});
});

test("a zero-is-nothing layer leaves out what is at or below its floor", () => {
  const obstacles = metric({zeroIsNothing: true, floor: 50, palette: "alert", decimals: 0});
  const cells = cellsOf([0, 30, 80]);
  const extent = page.valueExtent(cells, obstacles, false);
  assert.equal(extent.lo, 80);
  assert.deepEqual([0, 30, 80, null].map((v) => page.cellDrawn(v, obstacles)), [false, false, true, false]);
  assert.equal(page.floorSentence(cells, obstacles), "Showing 1 squares; 1 more had occasional detections below that bar.");
  assert.equal(page.floorSentence(cellsOf([0, 80]), obstacles), "Showing 1 squares.");
  assert.equal(page.floorSentence(cells, metric({})), "");
});

test("the legend names the better and worse ends and the ramp's direction", () => {
  const extent = {lo: 1, hi: 9, flat: false};
  const satellites = metric({highIsWorse: false, unit: ""});
  assert.deepEqual(plain(page.legendParts(extent, satellites, "dark", false)),
    {flat: false, low: "9.0 (better)", high: "1.0 (worse)", direction: "brighter is worse"});
  assert.equal(page.legendParts(extent, metric({}), "light", false).direction, "darker is worse");
  const slope = metric({neutral: true, unit: "°"});
  assert.deepEqual(plain(page.legendParts(extent, slope, "light", false)),
    {flat: false, low: "1.0°", high: "9.0°", direction: "darker is higher"});
  assert.equal(page.legendParts(extent, slope, "dark", false).direction, "brighter is higher");
  assert.equal(page.legendParts(extent, metric({palette: "alert"}), "dark", false).direction, "stronger red is more often");
  const doc = {rampLight: ["l"], rampDark: ["d"], rampAlertLight: ["al"], rampAlertDark: ["ad"]};
  assert.deepEqual(["light", "dark"].map((theme) => page.rampFor(doc, metric({palette: "alert"}), theme)[0]), ["al", "ad"]);
  assert.deepEqual(["light", "dark"].map((theme) => page.rampFor(doc, metric({}), theme)[0]), ["l", "d"]);
});

test("a temperature follows the reader's scale", () => {
  const temperature = metric({celsius: true, decimals: 0, unit: " °C"});
  const cell = {v: {m: 20}};
  assert.equal(page.metricValue(cell, temperature, true), 68);
  assert.equal(page.formatValue(page.metricValue(cell, temperature, true), temperature, true), "68 °F");
  assert.equal(page.formatValue(20, temperature, false), "20 °C");
  assert.equal(page.formatValue(null, temperature, false), "—");
});

test("missed grass lays nothing across a break in the driven path", () => {
  const path = [[0, 0], [10, 0], null, [10, 10], [0, 10]];
  const across = [{points: [[10, 1], [10, 5], [10, 9]]}];  // runs up the gap between B and C
  const result = page.missedGrass(path, across);
  assert.equal(result.covered.length, 0);
  assert.equal(result.missed.length, 2);
  assert.ok(Math.abs(result.missedLength - 8) < 1e-9);

  const bridged = page.missedGrass([[0, 0], [10, 0], [10, 10], [0, 10]], across);
  assert.equal(bridged.missed.length, 0, "the same route beside a driven segment is covered");
});

test("a planned segment is covered only when both its ends were driven near", () => {
  const path = [[0, 0], [5, 0]];
  const result = page.missedGrass(path, [{points: [[0, 0.3], [5, 0.5], [5, 3]]}]);
  assert.equal(result.covered.length, 1);
  assert.equal(result.missed.length, 1, "one end near the path and one far is missed");
  assert.ok(Math.abs(result.coveredLength - Math.hypot(5, 0.2)) < 1e-9);
  assert.ok(Math.abs(result.missedLength - 2.5) < 1e-9);
  assert.equal(page.missedSentence(result, false),
    "Missed grass: 2 m of the 8 m planned route (33%) was never driven within a mower's width, drawn in red. " +
    "The rest was covered, shown faint.");
  assert.equal(page.missedSentence({coveredLength: 3, missedLength: 0.4}, true),
    "Missed grass: none. All 10 ft of the planned route was driven within a mower's width, shown faint.");
});

test("the frame holds the cells and the path, the plan while shown and the yard with Whole property", () => {
  const doc = {
    cellSize: 2,
    cells: [{ix: 2, iy: 3}, {ix: 4, iy: 3}],
    path: [[4.5, 6.5], null, [12.1, 8]],
    plan: {areas: [{points: [[0, 0]]}]},
    zones: [{points: [[-10, 40]]}],
    charging: [],
  };
  const frame = page.mapFrame(doc, {plan: false, whole: false});
  assert.deepEqual([frame.c0, frame.c1, frame.r0, frame.r1], [2, 7, 3, 5]);
  assert.equal(frame.p, Math.min(948 / 5, 548 / 2));
  assert.deepEqual([frame.ox, frame.oy], [(1000 - 5 * frame.p) / 2, (600 - 2 * frame.p) / 2]);
  const planned = page.mapFrame(doc, {plan: true, whole: false});
  assert.deepEqual([planned.c0, planned.r0], [0, 0]);
  const whole = page.mapFrame(doc, {plan: false, whole: true});
  assert.deepEqual([whole.c0, whole.r1], [-5, 21]);
  assert.equal(page.mapFrame({...doc, cells: [], path: []}, {plan: false, whole: false}), null);

  const [x, y] = page.toFrame(frame, 5, 7);  // the centre of cell (2, 3)
  assert.deepEqual([x, y], [frame.ox + 0.5 * frame.p, frame.oy + 1.5 * frame.p], "north is up");
  assert.deepEqual(plain(page.cellUnder(frame, x, y)), {ix: 2, iy: 3});
  assert.deepEqual(plain(page.cellUnder(frame, frame.ox + 0.999 * frame.p, y)), {ix: 2, iy: 3}, "the gap is its cell's");
});

test("the driven path is deck-wide alone and a thin line over the grid, so the cells' colours show", () => {
  const frame = {cellSize: 2, p: 40};  // 20 units a metre
  assert.equal(page.drivenWidth(frame, false), 0.508 * 20);
  assert.equal(page.drivenWidth(frame, true), 0.08 * 20);
  assert.ok(page.drivenWidth(frame, true) < 0.25 * 2 * 20, "passes 0.5 m apart leave most of each cell bare");
  assert.equal(page.drivenWidth({cellSize: 2, p: 1}, false), 0.4);
  assert.equal(page.drivenWidth({cellSize: 2, p: 1}, true), 0.25);
});

test("the scale bar takes the first round length of a fifth of the span", () => {
  const frame = {cols: 20, cellSize: 2, p: 40};
  assert.deepEqual(plain(page.scaleBar(frame, false)), {length: 10, label: "10 m", drawn: 200});
  assert.equal(page.scaleBar(frame, true).label, "50 ft");  // 131 ft / 5 = 26 ft
  assert.equal(page.scaleBar({cols: 1, cellSize: 1, p: 10}, false).label, "1 m");
  assert.equal(page.scaleBar({cols: 2000, cellSize: 2, p: 1}, false).label, "500 m");
});

test("the subtitle and tiles speak the reader's units, and a long span reads in hours or days", () => {
  const doc = {totalSamples: 12345, spanMinutes: 92.5, cellSize: 2, goodFraction: 0.98765, strongLock: 0.5,
    cells: [{provisional: false}, {provisional: true}, {provisional: false}], plan: null};
  assert.equal(page.subtitleText(doc, true), "12,345 positioned samples over 92 minutes · 6.6 ft grid · 98.8% fixed RTK");
  assert.equal(page.subtitleText(doc, false), "12,345 positioned samples over 92 minutes · 2 m grid · 98.8% fixed RTK");
  const spans = [[0, "0 minutes"], [1.2, "1 minute"], [179.4, "179 minutes"], [180, "3 hours"], [330, "5.5 hours"],
    [4319, "72 hours"], [4320, "3 days"], [725067, "504 days"], [2e6, "1,389 days"]];
  for (const [minutes, text] of spans) assert.equal(page.spanMinutesText(minutes), text, String(minutes));
  assert.match(page.subtitleText({...doc, spanMinutes: 725067}, false), /^12,345 positioned samples over 504 days · 2 m grid/);
  const tiles = plain(page.tileList(doc, false)).map((tile) => [tile.label, tile.value, tile.sub]);
  assert.deepEqual(tiles, [
    ["Fixed RTK", "98.8%", undefined],
    ["Recorded area", "12 m²", "under 0.01 acres"],
    ["Positioned samples", "12,345", undefined],
    ["Grid cells", "3", undefined],
    ["RTK quality strong", "50%", undefined],
    ["Cells with 3+ passes", "67%", undefined],
  ]);
  const job = page.tileList({...doc, strongLock: null, plan: {areaTotal: 8000, areaProgress: 0.4}}, true);
  assert.deepEqual(plain(job.slice(2)).map((tile) => [tile.label, tile.value, tile.sub]), [
    ["Job area", "86,111 ft²", "1.98 acres"],
    ["Recorded of job", "0%", undefined],
    ["Robot progress", "40%", undefined],
    ["Cells with 3+ passes", "67%", undefined],
  ]);
});

test("the opening metric comes from the query, then the fragment, then the list", () => {
  const metrics = [{key: "degraded"}, {key: "gga_hdop"}, {key: "slope"}];
  assert.equal(page.chooseMetric(metrics, "", "#gga_hdop"), "gga_hdop");
  assert.equal(page.chooseMetric(metrics, "?metric=slope", "#gga_hdop"), "slope");
  assert.equal(page.chooseMetric(metrics, "?metric=nonsense", "#nonsense"), "degraded");
  assert.equal(page.chooseMetric(metrics, "", ""), "degraded");
});

test("numbers round halves to even and text is escaped", () => {
  const cases = [[2.5, 0, 2], [3.5, 0, 4], [0.125, 2, 0.12], [0.375, 2, 0.38], [2.675, 2, 2.67], [-2.5, 0, -2],
    [1.005, 2, 1], [12.34, 1, 12.3]];
  for (const [x, decimals, expected] of cases) assert.equal(page.roundEven(x, decimals), expected, `${x} to ${decimals}`);
  assert.equal(page.fixedText(-0.04, 1), "0.0");
  assert.equal(page.fixedText(undefined, 1), "—");
  assert.equal(page.groupedText(1234567.25, 1), "1,234,567.2");
  assert.equal(page.escapeText(`<img src=x onerror="a('b')">&`), "&lt;img src=x onerror=&quot;a(&#x27;b&#x27;)&quot;&gt;&amp;");
  assert.equal(page.escapeText(null), "");
});

test("every page's head script picks light only when the stored theme says so", () => {
  const themeOf = (storage) => {
    const root = {attributes: {}, setAttribute(name, value) { this.attributes[name] = value; }};
    loadPageScript(["shared/theme_head.js"], [], {document: {documentElement: root}, localStorage: storage});
    return root.attributes["data-theme"];
  };
  const stored = (value) => ({getItem: (key) => (key === "corvale-theme" ? value : null)});
  assert.equal(themeOf(stored("light")), "light");
  assert.equal(themeOf(stored("dark")), "dark");
  assert.equal(themeOf(stored("Light")), "dark");
  assert.equal(themeOf(stored(null)), "dark");
  assert.equal(themeOf({getItem() { throw new Error("storage refused"); }}), "dark");
});
