// The wall display's rules, loaded as the page runs them: who shouts and with what, the
// rotation under a test clock, and the words and figures of the stats screen and markers.
const test = require("node:test");
const assert = require("node:assert/strict");
const {loadPageScript} = require("./page_script.js");

const wall = loadPageScript(
  ["wall/logic.js"],
  ["shoutingMachine", "slideList", "pickSlide", "stateTone", "durationText", "speedText", "areaText", "percentText",
   "batteryTone", "fixWord", "satelliteLine", "markerPlace", "ringDash", "weatherParts", "withToken", "aspectOf"],
);
const plain = (value) => structuredClone(value);

test("the alarm takes the first shouting machine with the worst of all its alerts", () => {
  const ackedCritical = {key: "stuck", label: "Robot stuck", severity: "critical", acknowledged: true};
  const warning = {key: "rtk_lost", label: "GPS fix lost", severity: "warning", acknowledged: false};
  const info = {key: "job_finished", label: "Job finished", severity: "info", acknowledged: false};
  const one = {label: "A", alerts: [warning, ackedCritical]};
  assert.equal(wall.shoutingMachine([one]).alert.label, "Robot stuck");

  const quiet = {label: "Q", alerts: [info, ackedCritical]};
  const loud = {label: "L", alerts: [warning]};
  assert.equal(wall.shoutingMachine([quiet, loud]).machine.label, "L", "the second machine shouts at once");
  assert.equal(wall.shoutingMachine([quiet, {label: "N", alerts: null}]), null, "info and acknowledged alerts stay quiet");
  const twoWarnings = {label: "W", alerts: [{...warning, label: "first"}, {...warning, label: "second"}]};
  assert.equal(wall.shoutingMachine([twoWarnings]).alert.label, "first", "among equals the first in list order");
});

test("the slide list follows the switches and which answers came", () => {
  const machines = [{label: "A"}, {label: "B"}];
  const map = {available: true, machines: [{label: "A"}]};
  const cases = [
    [{machines, showStats: true, showMap: true, showRadar: true}, map, {available: false}, ["stats0", "stats1", "map", "radar"]],
    [{machines, showStats: false, showMap: true, showRadar: false}, null, null, []],
    [{machines, showMap: true}, {available: true, machines: []}, null, ["stats0", "stats1"]],
    [{machines, showMap: true}, {available: false, machines: [{}]}, null, ["stats0", "stats1"]],
    [{machines: [], showRadar: true}, null, {available: true}, ["radar"]],
  ];
  for (const [answer, mapAnswer, radarAnswer, want] of cases) {
    const got = plain(wall.slideList(answer, mapAnswer, radarAnswer).map((s) => s.kind + (s.kind === "stats" ? s.index : "")));
    assert.deepEqual(got, want, JSON.stringify(answer));
  }
  // No slides: a map-only wall waits on the map view rather than flashing the stats card.
  assert.deepEqual(plain(wall.pickSlide([], {index: 0, changedAt: 0}, 5000, 12, true).slide), {kind: "map"});
  assert.deepEqual(plain(wall.pickSlide([], {index: 0, changedAt: 0}, 5000, 12, false).slide), {kind: "stats", index: 0});
});

test("three slides rotating every 12 s hold 12 to 15 s each on 3 s polls", () => {
  const slides = [{kind: "stats", index: 0}, {kind: "map"}, {kind: "radar"}];
  let state = {index: 0, changedAt: 0};
  const shown = [];
  const start = 1_000_000;
  for (let now = start; now <= start + 60_000; now += 3000) {
    const picked = wall.pickSlide(slides, state, now, 12, true);
    state = {index: picked.index, changedAt: picked.changedAt};
    shown.push([now, picked.index]);
  }
  assert.equal(shown[0][1], 1, "the first poll after load already moves on");
  const changes = shown.filter(([, index], i) => i > 0 && index !== shown[i - 1][1]).map(([now]) => now);
  for (let i = 1; i < changes.length; i++) {
    const held = changes[i] - changes[i - 1];
    assert.ok(held >= 12000 && held <= 15000, `a slide held ${held} ms`);
  }
  assert.deepEqual(shown.slice(0, 7).map(([, index]) => index), [1, 1, 1, 1, 1, 2, 2]);
  assert.equal(wall.pickSlide(slides.slice(0, 1), {index: 2, changedAt: 0}, start, 12, true).index, 0, "an index past the end starts again");
});

test("the stats screen's words and figures", () => {
  const tones = [["mowing", "good"], ["travelling", "good"], ["charging", "accent"], ["planning route", "accent"],
    ["paused", "dim"], ["idle", "dim"], ["stuck", "bad"], ["fault", "bad"], ["out of contact", "bad"],
    ["snow blowing", "plain"], ["", "plain"]];
  for (const [word, tone] of tones) assert.equal(wall.stateTone(word), tone, word);
  const durations = [[null, "—"], [Infinity, "—"], [45, "45s"], [89.4, "89s"], [720, "12m"], [3900, "1h 05m"], [3570, "1h 00m"]];
  for (const [seconds, text] of durations) assert.equal(wall.durationText(seconds), text, String(seconds));
  assert.equal(wall.speedText(1, "metric"), "3.6 km/h");
  assert.equal(wall.speedText(1, "imperial"), "2.2 mph");
  assert.equal(wall.speedText(null, "metric"), "—");
  const areas = [[12000, "metric", "1.20 ha"], [950.4, "metric", "950 m²"], [5000, "imperial", "1.24 ac"], [300, "imperial", "3,229 ft²"]];
  for (const [m2, units, text] of areas) assert.equal(wall.areaText(m2, units), text, `${m2} ${units}`);
  assert.equal(wall.percentText(0.426), "43%");
  assert.equal(wall.percentText(null), "—");
  for (const [pct, tone] of [[15, "bad"], [16, "warn"], [30, "warn"], [31, "plain"], [null, "plain"]]) {
    assert.equal(wall.batteryTone(pct), tone, String(pct));
  }
  for (const [rtk, word] of [[4, "FIXED"], [5, "FLOAT"], [2, "DGPS"], [1, "SINGLE"], [0, "NONE"], [3, "—"], [null, "—"]]) {
    assert.equal(wall.fixWord(rtk), word, String(rtk));
  }
  assert.deepEqual(plain(wall.satelliteLine(18, 0.9)), {text: "18 satellites · signal 90%", warn: true});
  assert.deepEqual(plain(wall.satelliteLine(0, 0.91)), {text: "signal 91%", warn: false});
  assert.deepEqual(plain(wall.satelliteLine(null, null)), {text: "", warn: false});
});

test("markers sit on the photo in percent and their ring shows completion", () => {
  const box = {lat0: 10, lat1: 20, lon0: 100, lon1: 110};
  assert.deepEqual(plain(wall.markerPlace(12.5, 107.5, box)), {x: 75, y: 75});
  assert.deepEqual(plain(wall.markerPlace(30, 90, box)), {x: 0, y: 0}, "clamped to the photo");
  assert.deepEqual(plain(wall.markerPlace(12, 105, {lat0: 12, lat1: 12, lon0: 105, lon1: 105})), {x: 50, y: 50});
  assert.equal(wall.ringDash(0.5).toFixed(1), "37.7");
  assert.equal(wall.ringDash(1.4).toFixed(1), "75.4");
});

test("the weather line and the token carried onto the wall's own addresses", () => {
  const reading = {available: true, temp: 68, tempUnit: "F", feels: 66, humidity: 40, wind: 5, windUnit: "mph",
    uv: 0, rain: 0.12, rainUnit: "in", attribution: "Your station", forecast: true};
  assert.deepEqual(plain(wall.weatherParts(reading).map((p) => p.text)),
    ["68°F", "Feels 66°", "40% RH", "Wind 5 mph", "Rain 0.12″", "Your station · forecast"]);
  assert.deepEqual(plain(wall.weatherParts({...reading, rain: 3, rainUnit: "mm", uv: 4}).map((p) => p.text).slice(4, 6)), ["UV 4", "Rain 3 mm"]);
  assert.deepEqual(plain(wall.weatherParts({available: false, temp: 1})), []);
  assert.equal(wall.withToken("/api/wall", ""), "/api/wall");
  assert.equal(wall.withToken("/api/wall/map?a=1.78", "a b&c"), "/api/wall/map?a=1.78&token=a%20b%26c");
  assert.equal(wall.aspectOf(1920, 1080), 1.78);
  assert.equal(wall.aspectOf(0, 1080), null);
});

test("the yard sketch places points north up in its box, keeps the ground's shape and knows an empty yard", () => {
  const sketch = loadPageScript(["shared/yard_sketch.js"], ["sketchPlace", "sketchAspect", "sketchEmpty"]);
  const box = {lat0: 60.0, lat1: 60.001, lon0: 10.0, lon1: 10.004};
  assert.deepEqual(plain(sketch.sketchPlace(box, 60.001, 10.0)), {x: 0, y: 0}, "the north-west corner");
  const middle = sketch.sketchPlace(box, 60.0005, 10.001);
  assert.ok(Math.abs(middle.x - 25) < 1e-6 && Math.abs(middle.y - 50) < 1e-6);
  // At 60° north a degree of longitude is half a degree of latitude on the ground.
  assert.ok(Math.abs(sketch.sketchAspect(box) - 2) < 1e-3);
  assert.equal(sketch.sketchAspect({lat0: 1, lat1: 1, lon0: 0, lon1: 1}), 1, "a box of no height");
  assert.equal(sketch.sketchEmpty(undefined), true);
  assert.equal(sketch.sketchEmpty([{zones: [], cells: []}, null]), true);
  assert.equal(sketch.sketchEmpty([{zones: [], cells: [[60, 10, 1]]}]), false);
});
